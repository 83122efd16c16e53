// Paper research against fake scholarly services: keyword search with history and
// cancellation, favorites with reading status, DOI lookup, the relation graph, and research
// sessions and alerts — checked on the page and in what the native side stores. One record
// of the fake is hostile; nothing of it may run or become markup.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp } from "../harness.mjs";
import { HOSTILE_TITLE, startFakeScholar } from "../fake_scholar.mjs";

const DEEP = "Deep learning for protein structure prediction";
const GRAPH = "Graph neural networks in chemistry";

async function confirm(page) {
  await page.locator(".modal button[type=submit]").click();
  await page.locator(".modal").waitFor({ state: "detached" });
}
const section = (page, id) => page.locator(`.rail [data-section="${id}"]`).click();
const row = (page, title) => page.locator(`[data-row="paper"][data-title="${title.replace(/"/g, '\\"')}"]`);

async function until(check, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Anything the hostile record could have turned into live markup.
async function injected(page) {
  return page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll("body *")) {
      for (const attribute of element.getAttributeNames()) {
        if (/^on/i.test(attribute)) found.push(`${element.tagName}[${attribute}]`);
      }
      const href = element.getAttribute("href") ?? "";
      if (/^\s*javascript:/i.test(href)) found.push(`${element.tagName}[href=${href}]`);
    }
    for (const img of document.querySelectorAll("img")) found.push(`IMG src=${img.getAttribute("src")}`);
    for (const svg of document.querySelectorAll("svg[onload]")) found.push(`SVG[onload=${svg.getAttribute("onload")}]`);
    for (const script of document.querySelectorAll("script")) if (!script.src) found.push("inline SCRIPT");
    return found;
  });
}

test("paper research: search, favorites, DOI lookup, relations, sessions and alerts", async (t) => {
  const fake = await startFakeScholar();
  // The page's "open" hands links to the desktop's default program; a stand-in records them.
  const bin = mkdtempSync(path.join(tmpdir(), "mirandel-open-"));
  const opened = path.join(bin, "opened.txt");
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  const h = await startApp({
    env: { ...fake.env, PATH: `${bin}:${process.env.PATH}`, MIRANDEL_KORVANE_URL: "https://portal.example" },
  });
  const { page, callApi } = h;
  try {
    await section(page, "search");
    const keyword = page.locator("[data-input=keyword]");

    await t.test("keyword search shows every result, the hostile one as inert text", async () => {
      // Every source and both automatic modes are offered.
      const sources = await page.locator("[data-input=source] option").evaluateAll((options) => options.map((o) => o.value));
      assert.deepEqual(sources, ["auto", "hybrid", "crossref", "openalex", "arxiv", "pubmed", "semanticscholar", "korvane"]);

      await keyword.fill("deep learning");
      await page.locator("[data-action=search]").click();
      await page.locator("[data-search-message]", { hasText: "Crossref 找到 4 篇相关论文" }).waitFor();
      assert.equal(await page.locator('[data-row="paper"]').count(), 4);
      assert.match(await row(page, DEEP).innerText(), /Lin Wei, Ada Carter · 2021 · Journal of Computational Biology/);

      const hostile = row(page, HOSTILE_TITLE);
      assert.equal((await hostile.locator(".title-button").innerText()).trim(), HOSTILE_TITLE);
      await hostile.locator(".title-button").click();
      const detail = page.locator("[data-paper-detail]");
      await detail.waitFor();
      assert.equal((await detail.locator("h2").innerText()).trim(), HOSTILE_TITLE);
      assert.match(await detail.innerText(), /a link/);
      assert.deepEqual(await injected(page), []);
    });

    await t.test("a result is favorited and opened through the desktop", async () => {
      const star = row(page, DEEP).locator("[data-action=favorite]");
      await star.click();
      await until(async () => (await star.getAttribute("aria-pressed")) === "true", "the star to light up");
      const favorites = await callApi("get_favorites");
      assert.deepEqual(favorites.favorites.map((f) => f.title), [DEEP]);

      await row(page, DEEP).locator("[data-action=open]").click();
      const lines = await until(() => existsSync(opened) && readFileSync(opened, "utf8").trim(), "the link to be opened");
      assert.equal(lines, "https://127.0.0.1/10.5555/mir.deep.2021");

      // The portal opens in the person's own browser, on its explore page.
      await page.locator("[data-input=source]").selectOption("korvane");
      await page.locator("[data-action=open-login]").click();
      const both = await until(() => {
        const text = readFileSync(opened, "utf8").trim().split("\n");
        return text.length >= 2 && text;
      }, "the portal to be opened");
      assert.equal(both[1], "https://portal.example/explore");
    });

    await t.test("an empty search, then the history searches again", async () => {
      await page.locator("[data-input=source]").selectOption("crossref");
      await keyword.fill("nothing at all");
      await page.locator("[data-action=search]").click();
      await page.locator("[data-search-message]", { hasText: "Crossref 未找到相关论文" }).waitFor();
      await page.getByText("没有找到相关论文，换个关键词或数据源试试。").waitFor();
      // Only searches that found something are remembered.
      assert.equal(await page.locator("[data-history]").count(), 1);

      await page.locator('[data-history="deep learning"]').click();
      await page.locator("[data-search-message]", { hasText: "Crossref 找到 4 篇相关论文" }).waitFor();
      assert.equal(await keyword.inputValue(), "deep learning");
      assert.equal(await page.locator('[data-row="paper"]').count(), 4);
    });

    await t.test("the relation graph: clicking a node shows its paper", async () => {
      await row(page, DEEP).locator("[data-action=relations]").click();
      await page.locator("[data-node-id]").nth(4).waitFor();
      assert.equal(await page.locator("[data-node-id]").count(), 5);
      assert.equal(await page.locator("[data-similar]").count(), 2);
      assert.ok((await fake.requests).some((r) => r.startsWith("GET /graph/v1/paper/DOI:10.5555/mir.deep.2021")));

      // A click on the drawn node itself, where the graph placed it.
      await page.locator("[data-graph=relations]").scrollIntoViewIfNeeded();
      const point = await page.locator("[data-graph=relations]").evaluate((element) => {
        const cy = element._cyreg.cy;
        const node = cy.$id("relation-2");
        const box = element.getBoundingClientRect();
        const at = node.renderedPosition();
        return { x: box.left + at.x, y: box.top + at.y };
      });
      await page.mouse.click(point.x, point.y);
      await page.locator("[data-node-title]", { hasText: "Structure prediction at scale" }).waitFor();
      await h.screenshot("research-relations");
      assert.equal(await page.locator('[data-node-id="relation-2"]').getAttribute("aria-pressed"), "true");

      // The hostile citing paper is shown as its literal title.
      await page.locator('[data-node-id="relation-3"]').click();
      await page.locator("[data-node-title]", { hasText: "<svg onload=alert(6)>" }).waitFor();
      assert.deepEqual(await injected(page), []);
    });

    await t.test("a long search shows its progress and can be cancelled", async () => {
      await row(page, DEEP).locator("input.choose").check();
      await row(page, GRAPH).locator("input.choose").check();
      await keyword.fill("slow topic");
      await page.locator("[data-action=search]").click();
      await page.locator("[data-search-progress]").waitFor();
      await page.locator("[data-action=cancel-search]").click();
      await page.locator("[data-search-message]", { hasText: "检索已取消" }).waitFor({ timeout: 15000 });
      // The cancelled search leaves the shown results alone.
      assert.equal(await page.locator('[data-row="paper"]').count(), 4);
      await h.screenshot("research-search");
    });

    await t.test("DOI lookup lists found and failed DOIs; a found paper can be favorited", async () => {
      await page.locator("[data-tab=doi]").click();
      await page.locator("[data-input=dois]").fill("10.5555/mir.graph.2019\n10.9999/unknown\nnature-paper");
      await page.getByRole("button", { name: "查询" }).click();
      await page.locator("[data-doi-message]", { hasText: "成功解析 1 篇，1 篇失败" }).waitFor();
      // A value that is no DOI is named as such and never asked for; a DOI nobody knows failed.
      assert.match(await page.locator("[data-doi-failed]").innerText(), /10\.9999\/unknown/);
      assert.doesNotMatch(await page.locator("[data-doi-failed]").innerText(), /nature-paper/);
      assert.match(await page.locator("[data-doi-invalid]").innerText(), /nature-paper/);
      await page.locator(".doi-lookup").locator(`[data-row="paper"][data-title="${GRAPH}"] [data-action=favorite]`).click();
      await until(async () => (await callApi("get_favorites")).favorites.length === 2, "the second favorite");
      await h.screenshot("research-doi");
    });

    await t.test("favorites: reading status, progress, filters and unfavorite", async () => {
      await section(page, "favorites");
      const deep = page.locator(`[data-row="favorite"][data-title="${DEEP}"]`);
      await deep.waitFor();
      assert.equal(await page.locator('[data-row="favorite"]').count(), 2);

      await deep.locator("[data-input=reading-status]").selectOption("deep");
      await until(async () => (await callApi("get_favorites")).favorites.find((f) => f.title === DEEP).reading_status === "deep", "the status");
      await deep.locator("[data-input=reading-progress]").evaluate((input) => {
        input.value = "60";
        input.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await until(async () => (await callApi("get_favorites")).favorites.find((f) => f.title === DEEP).reading_progress === "60", "the progress");

      await page.locator('[data-status-filter="deep"]').click();
      assert.deepEqual(await page.locator('[data-row="favorite"]').evaluateAll((rows) => rows.map((r) => r.dataset.title)), [DEEP]);
      await page.locator('[data-status-filter="none"]').click();
      assert.deepEqual(await page.locator('[data-row="favorite"]').evaluateAll((rows) => rows.map((r) => r.dataset.title)), [GRAPH]);
      await page.locator('[data-status-filter=""]').click();
      await page.locator("[data-input=favorite-filter]").fill("chemistry");
      assert.deepEqual(await page.locator('[data-row="favorite"]').evaluateAll((rows) => rows.map((r) => r.dataset.title)), [GRAPH]);
      await page.locator("[data-input=favorite-filter]").fill("");
      await h.screenshot("research-favorites");

      await page.locator(`[data-row="favorite"][data-title="${GRAPH}"] [data-action=unfavorite]`).click();
      await confirm(page);
      await until(async () => (await page.locator('[data-row="favorite"]').count()) === 1, "the unfavorited row to go");
      assert.deepEqual((await callApi("get_favorites")).favorites.map((f) => f.title), [DEEP]);
    });

    await t.test("the search becomes a research session that can be loaded and run again", async () => {
      await section(page, "sessions");
      await page.locator("[data-current-search]", { hasText: "deep learning" }).waitFor();
      await page.locator("[data-input=session-title]").fill("蛋白质结构研究");
      await page.locator("[data-action=save-session]").click();
      const listed = page.locator('[data-row="session"][data-session-title="蛋白质结构研究"]');
      await listed.waitFor();

      const stored = (await callApi("get_research_sessions")).sessions;
      assert.equal(stored.length, 1);
      assert.equal(stored[0].query, "deep learning");
      assert.deepEqual(stored[0].filters, { source: "crossref", sort: "relevance", result_count: 10 });
      assert.deepEqual(stored[0].papers.map((p) => p.title).sort(), [DEEP, GRAPH].sort());
      assert.equal(stored[0].relations.nodes.length, 5);

      await listed.locator("[data-action=load-session]").click();
      await page.locator("[data-session-heading]", { hasText: "蛋白质结构研究" }).waitFor();
      assert.equal(await page.locator('[data-session-detail] [data-row="paper"]').count(), 2);
      assert.equal(await page.locator("[data-session-detail] [data-node-id]").count(), 5);

      await page.locator("[data-action=rerun-session]").click();
      await page.locator("[data-rerun] .banner", { hasText: "Crossref 找到 4 篇相关论文" }).waitFor();
      await h.screenshot("research-sessions");
    });

    await t.test("alerts count only results not seen before", async () => {
      // Created right after a search for the same keyword: those results are already seen.
      await page.locator("[data-input=alert-query]").fill("deep learning");
      await page.locator("[data-action=save-alert]").click();
      const alert = page.locator('[data-row="alert"][data-alert-query="deep learning"]');
      await alert.waitFor();
      await alert.locator("[data-action=check-alert]").click();
      await until(async () => (await callApi("get_research_alerts")).alerts[0]?.checked_at, "the check");
      assert.equal((await callApi("get_research_alerts")).alerts[0].new_count, 0);

      await page.locator("[data-input=alert-query]").fill("protein graphs");
      await page.locator("[data-action=save-alert]").click();
      const other = page.locator('[data-row="alert"][data-alert-query="protein graphs"]');
      await other.locator("[data-action=check-alert]").click();
      await other.locator("[data-new-count]", { hasText: "4 篇新论文" }).waitFor();
      await other.locator("[data-action=check-alert]").click();
      await until(async () => (await other.locator("[data-new-count]").count()) === 0, "no new papers on the second check");

      await other.locator("[data-action=delete-alert]").click();
      await confirm(page);
      await other.waitFor({ state: "detached" });
      assert.deepEqual((await callApi("get_research_alerts")).alerts.map((a) => a.query), ["deep learning"]);
    });

    await t.test("deleting a session and clearing the history ask first", async () => {
      await page.locator('[data-row="session"] [data-action=delete-session]').click();
      await confirm(page);
      await page.getByText("还没有研究会话。").waitFor();
      assert.equal((await callApi("get_research_sessions")).sessions.length, 0);

      await section(page, "search");
      await page.locator("[data-action=clear-history]").click();
      await confirm(page);
      await page.getByText("还没有检索记录。").waitFor();
      assert.equal((await callApi("get_history")).history.length, 0);
    });

    await t.test("a search that fails for the network says so and retries, without the empty placeholder", async () => {
      await keyword.fill("nothing at all");
      await page.locator("[data-action=search]").click();
      await page.locator("[data-search-empty]").waitFor();

      fake.setOffline(true);
      await keyword.fill("protein folding");
      await page.locator("[data-action=search]").click();
      const failure = page.locator("[data-search-message].error", { hasText: "Crossref 暂时无法连接" });
      await failure.waitFor();
      assert.equal(await page.locator("[data-search-empty]").count(), 0);
      await h.screenshot("research-search-failed");

      fake.setOffline(false);
      await failure.locator("[data-action=retry-search]").click();
      await page.locator("[data-search-message]", { hasText: "Crossref 找到 4 篇相关论文" }).waitFor();
      assert.equal(await page.locator('[data-row="paper"]').count(), 4);
    });

    assert.deepEqual(h.dialogs, [], "no dialog may open");
    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(await injected(page), []);
  } finally {
    await h.close();
    await fake.close();
    rmSync(bin, { recursive: true, force: true });
  }
});

test("paper research: a portal with no address reads as not set up, not unavailable", async () => {
  const fake = await startFakeScholar();
  const h = await startApp({ env: { ...fake.env, MIRANDEL_KORVANE_URL: "" } });
  const { page } = h;
  try {
    await section(page, "search");
    const source = page.locator("[data-input=source]");
    await source.selectOption("korvane");
    await page.locator("[data-input=keyword]").fill("deep learning");
    await page.locator("[data-action=search]").click();
    const message = page.locator("[data-search-message]", { hasText: "尚未设置 Korvane 门户地址" });
    await message.waitFor();
    assert.doesNotMatch(await message.innerText(), /暂时无法连接/);
    assert.equal(await message.locator("[data-action=retry-search]").count(), 0, "a setting, not the network: no retry");
    assert.equal((await source.locator('option[value="korvane"]').innerText()).trim(), "Korvane（未设置）");
    const hint = await page.locator("[data-portal-hint]").innerText();
    assert.match(hint, /Korvane 未设置：它是一个需要登录的学术门户/);
    assert.match(hint, /korvane_url/);
    assert.equal(await page.locator("[data-action=open-login]").count(), 0);
    await h.screenshot("research-portal-not-set-up");
    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
    await fake.close();
  }
});
