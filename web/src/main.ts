import { createApp } from "vue";
import App from "./App.vue";
import { detectTransport, useTransport } from "./api/bridge";
import { startInitialize } from "./state/workspace";
import "./styles.css";

useTransport(detectTransport());
// The first call leaves before the page is drawn: the native side reads the workspace while
// the views mount.
startInitialize();
createApp(App).mount("#app");
