// Paper summaries and the research basket against fake scholarly services and a fake AI
// service: a summary in its own keyboard-owned dialog (a hostile paper's included), papers put
// into the basket from the search results, the favorites and a project's saved papers, and a
// literature review and a comparison made from the basket — checked on the page and in what
// reached the AI service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { HOSTILE_TITLE, startFakeScholar } from "../fake_scholar.mjs";
import { startFakeAi } from "../fake_ai.mjs";

const DEEP = "Deep learning for protein structure prediction";
const GRAPH = "Graph neural networks in chemistry";
const ATTN = "Attention mechanisms for sequence modelling";

const section = (page, id) => page.locator(`.rail [data-section="${id}"]`).click();
const notice = (page, text) => page.locator(".notice", { hasText: text }).last().waitFor();
const searchRow = (page, title) => page.locator(`[data-row="paper"][data-title="${title.replace(/"/g, '\\"')}"]`);
const activeAction = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-action"));
const basketBadge = (page) => page.locator("[data-basket-badge]");

async function until(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test("paper summaries, the research basket, a literature review and a paper comparison", async (t) => {
  const scholar = await startFakeScholar();
  const ai = await startFakeAi();
  const h = await startApp({ env: { ...scholar.env, ...ai.env }, prepare: ai.prepare });
  const { page } = h;
  const sent = (path) => ai.requests.filter((r) => r.path === path).map((r) => r.body);
  try {
    await page.getByLabel("新项目名称").fill("文献综述");
    await page.getByRole("button", { name: "新建项目" }).click();
    await page.locator('[data-project="文献综述"]').waitFor();

    await section(page, "search");
    await page.locator("[data-input=keyword]").fill("deep learning");
    await page.locator("[data-action=search]").click();
    await page.locator("[data-search-message]", { hasText: "找到 4 篇相关论文" }).waitFor();

    await t.test("a summary opens in a dialog that owns the keyboard", async () => {
      const button = searchRow(page, DEEP).locator("[data-action=summarize]");
      await button.focus();
      await page.keyboard.press("Enter");
      const dialog = page.locator("dialog[open][data-dialog=summary]");
      await dialog.waitFor();
      assert.equal(await activeAction(page), "close-summary");
      const content = dialog.locator("[data-summary-content]");
      await content.locator("strong", { hasText: DEEP }).waitFor();
      assert.match(await content.innerText(), /要点[\s\S]*研究对象：Deep learning[\s\S]*研究方法[\s\S]*局限/);
      assert.equal(sent("/api/v1/papers/summarize")[0].title, DEEP);
      await h.screenshot("reviews-summary");

      // Tab stays inside; Escape closes and gives focus back to the row's button.
      for (let i = 0; i < 6; i++) {
        await page.keyboard.press("Tab");
        assert.ok(await page.evaluate(() => !!document.activeElement?.closest("dialog[open]")), "focus left the dialog");
      }
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" }).catch(() => undefined);
      assert.equal(await page.locator("dialog[open]").count(), 0);
      assert.equal(await activeAction(page), "summarize");

      // Opened again, the summary is there without asking the service a second time.
      await button.click();
      await page.locator("dialog[open] [data-summary-content] strong", { hasText: DEEP }).waitFor();
      assert.equal(sent("/api/v1/papers/summarize").length, 1);
      await page.locator("dialog[open] [data-action=close-summary]").click();
    });

    await t.test("a hostile paper's summary is shown as text and runs nothing", async () => {
      await searchRow(page, HOSTILE_TITLE).locator("[data-action=summarize]").click();
      const content = page.locator("dialog[open] [data-summary-content]");
      await content.locator("strong").waitFor();
      assert.equal((await content.locator("strong").first().innerText()).trim(), HOSTILE_TITLE);
      assert.equal(await content.locator("img, script, a[href^=javascript], [onerror], [onmouseover]").count(), 0);
      await page.keyboard.press("Escape");
      assert.deepEqual(h.dialogs, []);
      assert.deepEqual(h.pageErrors, []);
    });

    await t.test("papers go into the basket from the search results, the favorites and a project", async () => {
      for (const title of [DEEP, GRAPH]) {
        const toggle = searchRow(page, title).locator("[data-action=toggle-basket]");
        await toggle.click();
        assert.equal(await toggle.getAttribute("aria-pressed"), "true");
      }
      assert.equal((await basketBadge(page).innerText()).trim(), "2");
      await h.screenshot("reviews-search");

      // From the favorites: a paper favorited in the search.
      await searchRow(page, ATTN).locator("[data-action=favorite]").click();
      await notice(page, "已收藏论文");
      await section(page, "favorites");
      const favorite = page.locator(`[data-row="favorite"][data-title="${ATTN}"]`);
      await favorite.locator("[data-action=toggle-basket]").click();
      assert.equal((await basketBadge(page).innerText()).trim(), "3");
      await h.screenshot("reviews-favorites");

      // From a project's saved papers; the same paper is recognised as already in the basket.
      await section(page, "search");
      await searchRow(page, HOSTILE_TITLE).locator("[data-action=add-to-project]").click();
      await page.locator("dialog[open] [data-action=confirm-add-to-project]").click();
      await notice(page, "论文已加入学习空间");
      await searchRow(page, DEEP).locator("[data-action=add-to-project]").click();
      await page.locator("dialog[open] [data-action=confirm-add-to-project]").click();
      await notice(page, "论文已加入学习空间");
      // The project has no course: its research view shows at once.
      await section(page, "workspace");
      const saved = (title) => page.locator(`[data-row="saved-paper"][data-title="${title.replace(/"/g, '\\"')}"]`);
      assert.equal(await saved(DEEP).locator("[data-action=toggle-basket]").getAttribute("aria-pressed"), "true");
      await saved(HOSTILE_TITLE).locator("[data-action=toggle-basket]").click();
      assert.equal((await basketBadge(page).innerText()).trim(), "4");
      await h.screenshot("reviews-project");
    });

    await t.test("the basket lists its papers and lets one go", async () => {
      await section(page, "basket");
      const rows = page.locator('[data-row="basket-paper"]');
      await until(async () => (await rows.count()) === 4, "four papers in the basket");
      assert.deepEqual(
        (await rows.evaluateAll((els) => els.map((el) => el.getAttribute("data-title")))),
        [DEEP, GRAPH, ATTN, HOSTILE_TITLE],
      );
      await page.locator(`[data-row="basket-paper"][data-title="${GRAPH}"] [data-action=remove-from-basket]`).click();
      await until(async () => (await rows.count()) === 3, "three papers left");
      assert.equal((await basketBadge(page).innerText()).trim(), "3");
      assert.equal((await page.locator("[data-basket-count]").innerText()).trim(), "共 3 篇");
    });

    await t.test("a comparison of the basket's papers", async () => {
      await page.locator("[data-input=compare-focus]").fill("方法");
      await page.locator("[data-input=compare-question]").fill("哪种方法更准确？");
      await page.locator("[data-action=make-comparison]").click();
      const result = page.locator("[data-compare-result]");
      await result.waitFor();
      assert.match(await result.innerText(), /比较了 3 篇论文。问题：哪种方法更准确？/);
      const cards = result.locator('[data-row="comparison"]');
      assert.equal(await cards.count(), 3);
      assert.match(await cards.first().innerText(), /方法[\s\S]*《Deep learning for protein structure prediction》的方法[\s\S]*独有关键词/);
      // An outside title full of markup is shown as the text it is.
      assert.equal((await cards.nth(2).locator("h3").innerText()).trim(), HOSTILE_TITLE);
      assert.equal(await result.locator("img, script, [onerror]").count(), 0);
      const body = sent("/api/v1/knowledge/compare")[0];
      assert.equal(body.focus, "方法");
      assert.equal(body.question, "哪种方法更准确？");
      assert.deepEqual(
        body.papers.map((p) => p.paper_id),
        ["doi:10.5555/mir.deep.2021", "doi:10.5555/mir.attn.2017", "doi:10.5555/mir.hostile"],
      );
      assert.deepEqual(body.papers.map((p) => p.fulltext), ["", "", ""]);
      // The basket sends paper records, not a project's own fields.
      assert.equal(body.papers[2].id, undefined);
    });

    await t.test("a literature review of the basket's papers", async () => {
      await page.locator("[data-input=review-focus]").fill("结构预测");
      await page.locator("[data-action=make-review]").click();
      const result = page.locator("[data-review-result]");
      await result.locator("h1", { hasText: "文献综述初稿：结构预测" }).waitFor();
      assert.equal(await result.locator("li").count(), 3);
      assert.match(await result.innerText(), /《<img src=x onerror=alert\(1\)>》/);
      assert.equal(await result.locator("img, script, [onerror]").count(), 0);
      const body = sent("/api/v1/knowledge/review")[0];
      assert.equal(body.focus, "结构预测");
      assert.deepEqual(body.papers.map((p) => p.title), [DEEP, ATTN, HOSTILE_TITLE]);
      await h.screenshot("reviews-basket");
    });

    await t.test("a comparison needs two papers", async () => {
      for (const title of [ATTN, HOSTILE_TITLE]) {
        await page
          .locator(`[data-row="basket-paper"][data-title="${title.replace(/"/g, '\\"')}"] [data-action=remove-from-basket]`)
          .click();
      }
      await until(async () => (await page.locator('[data-row="basket-paper"]').count()) === 1, "one paper left");
      assert.equal(await page.locator("[data-action=make-comparison]").isDisabled(), true);
      await page.locator("[data-compare-hint]").waitFor();
      // The results made before stay readable.
      await page.locator("[data-compare-result]").waitFor();
      assert.deepEqual(h.dialogs, []);
      assert.deepEqual(h.pageErrors, []);
    });
  } finally {
    await h.close();
    await ai.close();
    await scholar.close();
  }
});
