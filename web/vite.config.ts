/// <reference types="vitest" />
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";

// The desktop program serves the page from its own scheme and `mirandel-cli serve` from a
// loopback root, so every asset path is relative. No inline script is emitted: the page's
// policy allows scripts from its own origin only.
export default defineConfig({
  base: "./",
  plugins: [vue()],
  build: {
    outDir: process.env.MIRANDEL_WEB_OUT || "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2000,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
  },
});
