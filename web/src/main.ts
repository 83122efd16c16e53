import { createApp } from "vue";
import App from "./App.vue";
import { detectTransport, useTransport } from "./api/bridge";
import "./styles.css";

useTransport(detectTransport());
createApp(App).mount("#app");
