// The AI search against fake scholarly services and a fake AI service: the AI widens the
// keyword into three expressions, the page shows what it did and each result's match score
// with its reasons; a long AI search can be cancelled; with the AI service gone the search
// falls back to the plain one and says so.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { HOSTILE_TITLE, startFakeScholar } from "../fake_scholar.mjs";
import { EXPANSION, startFakeAi } from "../fake_ai.mjs";

const DEEP = "Deep learning for protein structure prediction";
const GRAPH = "Graph neural networks in chemistry";

const row = (page, title) => page.locator(`[data-row="paper"][data-title="${title.replace(/"/g, '\\"')}"]`);
const texts = (locator) => locator.evaluateAll((elements) => elements.map((e) => e.textContent.trim()));

test("AI search: expressions, key terms and scored results; cancel; the plain search when the AI is down", async (t) => {
  const scholar = await startFakeScholar();
  const ai = await startFakeAi();
  const h = await startApp({ env: { ...scholar.env, ...ai.env }, prepare: ai.prepare });
  const { page, callApi } = h;
  try {
    await page.locator('.rail [data-section="search"]').click();
    const keyword = page.locator("[data-input=keyword]");
    const toggle = page.locator("[data-input=ai-mode]");
    const message = page.locator("[data-search-message]");

    await t.test("the AI widens the keyword and every result shows its score and reasons", async () => {
      // From the keyboard: the toggle beside the search button, then Enter in the keyword box.
      await toggle.focus();
      await page.keyboard.press("Space");
      assert.equal(await toggle.isChecked(), true);
      assert.equal((await page.locator("[data-action=search]").innerText()).trim(), "AI 检索");
      await keyword.fill("deep learning");
      await keyword.press("Enter");
      await message.filter({ hasText: "AI 扩展 3 个检索式，找到 4 篇论文" }).waitFor();

      const sent = ai.requests.filter((r) => r.path === "/api/v1/papers/expand-query");
      assert.deepEqual(sent.map((r) => r.body), [{ query: "deep learning", max_queries: 3, output_language: "zh-CN" }]);
      // Each expression reached the scholarly service; the papers found by all three are listed once.
      const asked = scholar.requests.filter((r) => r.includes("query.bibliographic")).map((r) =>
        new URL(r.split(" ")[1], "http://x").searchParams.get("query.bibliographic"));
      assert.deepEqual(asked, ["deep learning", "protein structure prediction", "graph neural networks"]);
      assert.equal(await page.locator('[data-row="paper"]').count(), 4);

      const summary = page.locator("[data-ai-summary]");
      assert.equal((await summary.locator("[data-ai-intent]").innerText()).includes(EXPANSION.intent), true);
      assert.match(await summary.locator("[data-ai-queries]").innerText(), /deep learning（原始关键词）/);
      assert.deepEqual(await texts(summary.locator("[data-ai-queries] .chip .safe-inline")),
        ["deep learning", "protein structure prediction", "graph neural networks"]);
      assert.deepEqual(await texts(summary.locator("[data-ai-keywords-zh] .chip")), EXPANSION.keywords_zh);
      assert.deepEqual(await texts(summary.locator("[data-ai-keywords-en] .chip")), EXPANSION.keywords_en);
      assert.equal(await summary.locator("[data-ai-fallback]").count(), 0);

      // The keyword as a phrase of the title comes first with the full score.
      const titles = await page.locator('[data-row="paper"]').evaluateAll((rows) => rows.map((r) => r.dataset.title));
      assert.equal(titles[0], DEEP);
      const scores = await texts(page.locator("[data-match-score]"));
      assert.equal(scores[0], "匹配度 100");
      const numbers = scores.map((s) => Number(s.replace(/\D/g, "")));
      assert.deepEqual(numbers, [...numbers].sort((a, b) => b - a));
      const deepRow = page.locator(".result-row", { has: row(page, DEEP) });
      assert.match(await deepRow.locator("[data-match-reasons]").innerText(), /原始查询完整命中标题/);
      // A paper found through the AI's expressions only says which expanded terms it matched.
      const graphRow = page.locator(".result-row", { has: row(page, GRAPH) });
      assert.match(await graphRow.locator("[data-match-reasons]").innerText(), /扩展词命中标题：graph, neural, networks/);

      await row(page, GRAPH).locator(".title-button").click();
      const detail = page.locator("[data-match-detail]");
      assert.match(await detail.innerText(), /匹配度 \d+ 分/);
      assert.match(await detail.innerText(), /扩展词命中摘要/);
      // The hostile record stays plain text in the scored list too.
      assert.equal((await row(page, HOSTILE_TITLE).locator(".title-button").innerText()).trim(), HOSTILE_TITLE);
      assert.deepEqual(h.dialogs, []);
      const history = await callApi("get_history");
      assert.equal(history.history[0].keyword, "deep learning");
      await h.screenshot("ai-search");
    });

    await t.test("a long AI search is cancelled like the plain one, leaving the history alone", async () => {
      await keyword.fill("slow proteins");
      await page.locator("[data-action=search]").click();
      await page.locator("[data-search-progress]", { hasText: "AI 正在扩展并检索“slow proteins”" }).waitFor();
      await page.locator("[data-action=cancel-search]").click();
      await message.filter({ hasText: "检索已取消" }).waitFor({ timeout: 15000 });
      // The earlier answer stays on screen, scored.
      assert.equal(await page.locator('[data-row="paper"]').count(), 4);
      assert.equal(await page.locator("[data-match-score]").count() > 0, true);
      const history = await callApi("get_history");
      assert.deepEqual(history.history.map((e) => e.keyword), ["deep learning"]);
    });

    await t.test("with the AI service down the plain search stands in and says so", async () => {
      await ai.close();
      await keyword.fill("graph chemistry");
      await page.locator("[data-action=search]").click();
      await message.filter({ hasText: "AI 扩展不可用，已使用普通检索，找到 4 篇论文" }).waitFor({ timeout: 20000 });
      assert.match(await page.locator("[data-ai-fallback]").innerText(), /AI 扩展暂不可用[\s\S]*未按匹配度评分/);
      assert.deepEqual(await texts(page.locator("[data-ai-queries] .chip .safe-inline")), ["graph chemistry"]);
      assert.equal(await page.locator("[data-ai-keywords-en]").count(), 0);
      // Plain results in the services' order, without scores.
      assert.equal(await page.locator("[data-match]").count(), 0);
      assert.equal(await page.locator('[data-row="paper"]').count(), 4);
      await h.screenshot("ai-search-fallback");

      // Turning the AI off again gives the plain search, without the AI's summary.
      await toggle.uncheck();
      await page.locator("[data-action=search]").click();
      await message.filter({ hasText: "Crossref 找到 4 篇相关论文" }).waitFor();
      assert.equal(await page.locator("[data-ai-summary]").count(), 0);
      assert.deepEqual(h.pageErrors, []);
    });
  } finally {
    await h.close();
    await ai.close().catch(() => undefined);
    await scholar.close();
  }
});
