// The docked in-app browser from the page: a search result's source opens in it. Served
// pages have no panel to dock, so the person is told so and the browser controls stay away;
// with a desktop's answer standing in, the controls show, work from the keyboard, and go when
// the panel says it closed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { startFakeScholar } from "../fake_scholar.mjs";

const DEEP = "Deep learning for protein structure prediction";
const NO_PANEL = "内置浏览器初始化失败，请重启客户端后重试";

const row = (page, title) => page.locator(`[data-row="paper"][data-title="${title}"]`);

test("a result's source opens in the docked browser, whose controls follow the panel", async (t) => {
  const fake = await startFakeScholar();
  // Source links on a public host name, as the real services give them.
  const h = await startApp({ env: { ...fake.env, MIRANDEL_DOI_URL: "https://doi.example" } });
  const { page, callApi } = h;
  const controls = page.locator("[data-browser-controls]");
  const openButton = page.locator("[data-paper-detail] [data-action=open-in-app-browser]");
  try {
    await page.locator('.rail [data-section="search"]').click();
    await page.locator("[data-input=keyword]").fill("deep learning");
    await page.locator("[data-action=search]").click();
    await row(page, DEEP).locator(".title-button").click();
    await page.locator("[data-paper-detail]").waitFor();

    await t.test("served, opening says the panel cannot be set up and shows no controls", async () => {
      await openButton.click();
      await page.locator(".notice.error", { hasText: NO_PANEL }).waitFor();
      assert.equal(await controls.count(), 0);
      assert.deepEqual(await callApi("sync_app_browser", null), { ok: false, mode: "window" });
      assert.deepEqual(await callApi("browser_back"), { ok: false, message: "内置浏览器尚未准备完成" });
    });

    await t.test("docked, the controls show, are labelled and reachable, and go on the close event", async () => {
      // The desktop's answer to opening, for this page alone.
      let opened = null;
      await page.route("**/api/call", async (route) => {
        const call = JSON.parse(route.request().postData() ?? "{}");
        if (call.method !== "open_in_app_browser") return route.continue();
        opened = call.args[0];
        return route.fulfill({
          contentType: "application/json",
          body: JSON.stringify({ ok: true, url: opened, mode: "docked", message: "已在论文研究页右侧打开" }),
        });
      });
      await openButton.click();
      await controls.waitFor();
      assert.equal(opened, "https://doi.example/10.5555/mir.deep.2021");
      await page.locator(".notice", { hasText: "已在论文研究页右侧打开" }).waitFor();
      for (const name of ["内置浏览器后退", "内置浏览器前进", "刷新内置浏览器", "关闭内置浏览器"]) {
        assert.equal(await controls.getByRole("button", { name }).count(), 1, name);
      }
      await controls.scrollIntoViewIfNeeded();
      await h.screenshot("browser-controls");

      // The keyboard reaches the close button, and it closes.
      await controls.getByRole("button", { name: "刷新内置浏览器" }).focus();
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "关闭内置浏览器");
      await page.keyboard.press("Enter");
      await controls.waitFor({ state: "detached" });

      // Closed by the panel's own button: the page hears only the event.
      await openButton.click();
      await controls.waitFor();
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("mirandel-browser-closed")));
      await controls.waitFor({ state: "detached" });
      await page.unroute("**/api/call");
    });
    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.dialogs, []);
  } finally {
    await h.close();
    await fake.close();
  }
});
