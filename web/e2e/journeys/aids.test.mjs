// The AI learning aids against a fake AI service: card drafts edited, one dropped and the rest
// confirmed into the deck; a knowledge classification shown safely and appended to the map;
// a detailed map drawn and saved as a PNG file — checked on the page, in what the native side
// stores and in the file written.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { startApp } from "../harness.mjs";
import { CLASSIFIER, startFakeAi } from "../fake_ai.mjs";

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

async function course(callApi) {
  const answer = await callApi("initialize");
  assert.equal(answer.ok, true);
  return answer.projects[0].courses[0];
}

test("learning aids: card drafts, a classification into the map, a detailed map saved as PNG", async () => {
  const fake = await startFakeAi();
  const h = await startApp({ env: fake.env, prepare: fake.prepare });
  const { page, callApi } = h;
  try {
    await page.getByLabel("新项目名称").fill("期末复习");
    await page.getByRole("button", { name: "新建项目" }).click();
    await page.getByRole("button", { name: "在期末复习中新建课程" }).click();
    await page.locator(".modal input").fill("操作系统");
    await page.locator(".modal input").press("Enter");
    await page.locator("h1", { hasText: "操作系统" }).waitFor();

    await page.locator('[data-tab="notes"]').click();
    await page.locator("[data-action=new-note]").click();
    await page.getByLabel("笔记标题").fill("调度算法");
    await page.getByLabel("笔记内容（Markdown）").fill("时间片轮转：每个进程轮流使用处理器，用完时间片就排到队尾。");
    await page.locator("[data-action=save-note]").click();
    await page.locator('[data-note="调度算法"]').waitFor();

    // Card drafts: three asked for, each editable; the first names the note it came from.
    await page.locator('[data-tab="flashcards"]').click();
    await page.getByLabel("数量", { exact: true }).fill("3");
    await page.locator("[data-action=generate-drafts]").click();
    const drafts = page.locator("[data-draft]");
    await drafts.nth(2).waitFor();
    assert.equal(await drafts.count(), 3);
    const sent = fake.requests.find((r) => r.path === "/api/v1/chat/flashcards").body;
    assert.equal(sent.count, 3);
    assert.equal(sent.sources[0].title, "调度算法");
    assert.equal(await page.getByLabel("草稿 1 的问题").inputValue(), "《调度算法》第 1 问？");
    assert.match(await drafts.nth(0).locator("[data-draft-source]").innerText(), /来源：调度算法（课程笔记）/);
    // The draft naming a source that was never sent shows none.
    assert.equal(await drafts.nth(2).locator("[data-draft-source]").count(), 0);
    assert.deepEqual((await course(callApi)).flashcards, [], "drafts are not saved before they are confirmed");
    await h.screenshot("aids-card-drafts");

    await page.getByLabel("草稿 1 的问题").fill("什么是时间片轮转？");
    await page.getByLabel("草稿 1 的答案").fill("每个进程轮流使用处理器一个时间片。");
    await page.getByRole("button", { name: "删除草稿 2" }).click();
    assert.equal(await drafts.count(), 2);
    // Focus stays among the drafts, on the one that moved up.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "草稿 2 的问题");
    await page.locator("[data-action=save-drafts]").click();
    await page.locator('[data-card="什么是时间片轮转？"]').waitFor();
    await page.locator('[data-card="课程之外的问题？"]').waitFor();
    assert.equal(await drafts.count(), 0);
    const cards = (await course(callApi)).flashcards;
    assert.deepEqual(
      cards.map((c) => [c.front, c.back]),
      [
        ["什么是时间片轮转？", "每个进程轮流使用处理器一个时间片。"],
        ["课程之外的问题？", "没有出处"],
      ],
    );
    assert.equal(cards[0].source.title, "调度算法");
    assert.equal(cards[0].source.id, "S1");
    assert.equal(cards[1].source, null);

    // Classification: shown as a draft (Markdown rendered, HTML in the evidence inert), then
    // appended to the map under a root of its own.
    await page.locator('[data-tab="mindmap"]').click();
    await page.locator("[data-action=classify-knowledge]").click();
    const draft = page.locator("[data-classification]");
    await draft.waitFor();
    const category = draft.locator('[data-category="笔记要点"]');
    assert.match(await category.innerText(), /调度算法/);
    assert.equal(await category.locator(".summary strong").innerText(), "要点");
    assert.match(await category.locator("[data-evidence]").innerText(), /依据：时间片轮转/);
    assert.equal(await draft.locator("img").count(), 0, "HTML from the AI service must not become an element");
    assert.equal(await page.evaluate(() => window.__hostile), undefined);
    assert.match(await draft.innerText(), new RegExp(CLASSIFIER));
    assert.deepEqual((await course(callApi)).mind_map, [], "the draft is not written before it is confirmed");
    await h.screenshot("aids-classification-draft");

    await page.locator("[data-action=apply-classification]").click();
    await page.locator('[data-node="操作系统 · AI 分类"]').waitFor();
    await page.locator('[data-node="调度算法"]').waitFor();
    await draft.waitFor({ state: "detached" });
    const map = (await course(callApi)).mind_map;
    assert.deepEqual(map.map((n) => n.title), ["操作系统 · AI 分类", "笔记要点", "调度算法"]);
    assert.equal(map[0].source.provider, CLASSIFIER);
    assert.equal(map[2].parent_id, map[1].id);
    assert.equal(map[2].source.evidence.length, 1);
    assert.match(map[2].source.evidence[0], /^时间片轮转/);
    assert.equal(await page.locator("[data-graph] canvas").first().isVisible(), true);

    // The detailed map: drawn, then saved through the save dialog, which serve answers with a
    // new file in the data folder.
    await page.locator("[data-action=detailed-map]").click();
    const detailed = page.locator("[data-detailed-map]");
    await detailed.locator("[data-detailed-graph] canvas").first().waitFor();
    assert.match(await detailed.locator("#detailed-map-title").innerText(), /操作系统 · 详细思维导图/);
    const mapRequest = fake.requests.find((r) => r.path === "/api/v1/knowledge/detailed-map").body;
    assert.deepEqual(
      mapRequest.sources.map((s) => s.title),
      ["调度算法"],
    );
    await detailed.locator("summary").click();
    assert.match(await detailed.locator("details").innerText(), /定义/);
    await h.screenshot("aids-detailed-map");

    await detailed.locator("[data-action=save-map-image]").click();
    const saved = detailed.locator("[data-saved-path]");
    await saved.waitFor();
    const written = (await saved.innerText()).replace(/^图片已保存到：/, "").trim();
    assert.ok(written.startsWith(h.dataDir + path.sep), `saved inside the data folder, got ${written}`);
    assert.match(written, /serve-uploads/);
    assert.match(written, /\.png$/);
    const bytes = readFileSync(written);
    assert.deepEqual(bytes.subarray(0, 8), PNG_SIGNATURE);
    // The image holds the whole drawing at twice its size, not a thumbnail.
    assert.ok(bytes.readUInt32BE(16) > 300, `image width ${bytes.readUInt32BE(16)}`);

    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.dialogs, []);
  } finally {
    await h.close();
    await fake.close();
  }
});
