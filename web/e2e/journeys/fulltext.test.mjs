// The full-text view under `serve`, which has no reader window: the fetch answers that the
// reader is not ready, and the view shows that message with only the actions its answer
// allows (trying again and opening the source; no sign-in, no abstract).
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { startFakeScholar } from "../fake_scholar.mjs";

const DEEP = "Deep learning for protein structure prediction";

test("full text: the reader is not ready under serve", async (t) => {
  const fake = await startFakeScholar();
  const h = await startApp({ env: fake.env });
  const { page, callApi } = h;
  try {
    await page.locator('.rail [data-section="search"]').click();
    await page.locator("[data-input=keyword]").fill("deep learning");
    await page.locator("[data-action=search]").click();
    await page.locator("[data-search-message]", { hasText: "Crossref 找到 4 篇相关论文" }).waitFor();
    await page.locator(`[data-row="paper"][data-title="${DEEP}"] .title-button`).click();

    await t.test("the view shows the reader's message and only the actions its code allows", async () => {
      await page.locator("[data-paper-detail] [data-action=read-fulltext]").click();
      const message = page.locator("[data-fulltext-message]");
      await message.waitFor();
      assert.equal(await message.getAttribute("data-code"), "READER_NOT_READY");
      assert.equal((await message.innerText()).trim(), "内置阅读器尚未准备完成");
      const actions = await page
        .locator("[data-fulltext-actions] button")
        .evaluateAll((buttons) => buttons.map((b) => b.getAttribute("data-action")));
      assert.deepEqual(actions, ["retry-fulltext", "open-source"]);
      await h.screenshot("fulltext-not-ready");
    });

    await t.test("trying again answers the same, since serve never gets a reader", async () => {
      await page.locator("[data-action=retry-fulltext]").click();
      await page.locator("[data-fulltext-message][data-code=READER_NOT_READY]").waitFor();
      const direct = await callApi("fetch_paper_fulltext", "https://127.0.0.1/10.5555/mir.deep.2021", "");
      assert.deepEqual(Object.keys(direct), ["ok", "code", "message", "retryable", "can_login", "can_open_external"]);
    });

    await t.test("opening the source shows the in-app browser's answer", async () => {
      // The fake resolver's links name this machine, which the in-app browser never opens.
      await page.locator("[data-action=open-source]").click();
      await page.locator(".notice", { hasText: "仅支持公开的 HTTP(S) 网页地址" }).waitFor();
    });

    await t.test("closing the view leaves the paper's detail", async () => {
      await page.locator("[data-action=close-fulltext]").click();
      await page.locator("[data-fulltext]").waitFor({ state: "detached" });
      await page.locator("[data-paper-detail]").waitFor();
    });
  } finally {
    await h.close();
    await fake.close();
  }
});
