// Browser journeys: the built page served by `mirandel-cli serve` on a throw-away data folder,
// driven in Debian's Chromium by playwright-core. No browser is ever downloaded.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { checkView } from "./checks.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const webRoot = path.resolve(here, "..");
const repoRoot = path.resolve(webRoot, "..");

export const cliPath = process.env.MIRANDEL_CLI || path.join(repoRoot, "build", "mirandel-cli");
export const pageDir = process.env.MIRANDEL_PAGE_DIR || path.join(repoRoot, "build", "web");
export const screensDir = process.env.MIRANDEL_SCREENS || path.join(webRoot, "test-results", "screens");

const CHROMIUM_CANDIDATES = ["/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/chromium-browser"];
export function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  return CHROMIUM_CANDIDATES.find((candidate) => existsSync(candidate)) ?? null;
}

// Flags that keep Chromium off the network: this machine has none, and the journeys must not
// depend on that.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
];

export async function launchBrowser() {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error("Chromium not found: install Debian's chromium package");
  return chromium.launch({ executablePath, args: CHROMIUM_ARGS, headless: true });
}

// Starts `mirandel-cli serve` with its own data folder and home; resolves with the address it
// prints. `env` adds settings (for example fake provider addresses).
// `prepare(folder)` may fill the data folder (`KorvaneDesktop` inside it) before serve starts.
// `options` go before the command (for example "--start-backend").
export async function startServe({ env = {}, choose = [], prepare = null, options = [] } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), "mirandel-page-"));
  const home = path.join(dataDir, "home");
  mkdirSync(home);
  if (prepare) await prepare(path.join(dataDir, "KorvaneDesktop"));
  const args = [...options];
  for (const file of choose) args.push("--choose", file);
  args.push("serve", "--web", pageDir);
  const child = spawn(cliPath, args, {
    env: { ...process.env, LOCALAPPDATA: dataDir, HOME: home, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve did not start: ${stderr}`)), 20000);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`serve ended with ${code}: ${stderr}`));
    });
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await ended;
      clearTimeout(timer);
    }
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { url, dataDir, child, stop, stderr: () => stderr };
}

// One journey's world: serve, a browser, a page open on the application. Page errors and
// dialogs are collected so a journey can assert that nothing hostile ran.
export async function startApp({
  env = {},
  prepare = null,
  options = [],
  viewport = { width: 1280, height: 800 },
  colorScheme = "light",
} = {}) {
  const serve = await startServe({ env, prepare, options });
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport, colorScheme });
  const page = await context.newPage();
  const pageErrors = [];
  const dialogs = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  page.on("dialog", async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  await page.goto(serve.url);
  await page.waitForSelector(".rail");
  const shoot = async (name) => {
    mkdirSync(screensDir, { recursive: true });
    await page.screenshot({ path: path.join(screensDir, `${name}.png`) });
  };
  // Every screenshot is also taken at a small and a large window and checks the view.
  const screenshot = (name) => checkView(page, name, shoot);
  // Calls the API the way the page does, for checks of the stored state.
  const callApi = (method, ...args) =>
    page.evaluate(
      async ([m, a]) => {
        const token = sessionStorage.getItem("mirandel-token");
        const response = await fetch("/api/call", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Mirandel-Token": token },
          body: JSON.stringify({ method: m, args: a }),
        });
        return response.json();
      },
      [method, args],
    );
  const close = async () => {
    await browser.close().catch(() => undefined);
    await serve.stop();
  };
  return { page, context, browser, url: serve.url, dataDir: serve.dataDir, pageErrors, dialogs, screenshot, callApi, close, serve };
}

export function cleanScreens() {
  rmSync(screensDir, { recursive: true, force: true });
}
