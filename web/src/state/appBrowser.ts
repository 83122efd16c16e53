// The docked in-app browser as the page sees it: whether its panel is open beside the page,
// and the calls that open, steer and close it.
import { reactive } from "vue";
import { notify } from "../api/bridge";
import { api } from "../api/methods";

export const appBrowser = reactive({ open: false, url: "" });

// However the panel closed (also by its own close button), the native side then dispatches
// this plain event on the page's window.
if (typeof window !== "undefined") {
  window.addEventListener("mirandel-browser-closed", () => {
    appBrowser.open = false;
  });
}

export async function openInAppBrowser(url: string) {
  const answer = await api.open_in_app_browser(url, null);
  if (answer.ok) {
    appBrowser.open = true;
    appBrowser.url = answer.url;
    notify(answer.message, "ok");
  }
  return answer;
}

export type BrowserStep = "back" | "forward" | "reload";

export async function stepAppBrowser(step: BrowserStep) {
  const call = { back: api.browser_back, forward: api.browser_forward, reload: api.browser_reload }[step];
  return call();
}

export async function closeAppBrowser() {
  const answer = await api.close_app_browser();
  if (answer.ok) appBrowser.open = false;
  return answer;
}
