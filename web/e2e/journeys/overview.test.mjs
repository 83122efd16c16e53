// The overview: the sample course imported from the settings, a global search whose result
// opens its note in the learning space, the weekly report saved and handed to the default
// program, and the data folder opened.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp } from "../harness.mjs";

const section = (page, id) => page.locator(`[data-section="${id}"]`).click();
const notice = (page, text) => page.locator(".notice", { hasText: text }).first().waitFor();

function localDate(when = new Date()) {
  const pad = (n) => String(n).padStart(2, "0");
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
}

async function openedPaths(file) {
  for (let i = 0; i < 50 && !existsSync(file); i++) await new Promise((r) => setTimeout(r, 100));
  return existsSync(file) ? readFileSync(file, "utf8").trim().split("\n") : [];
}

test("overview: sample course, global search, weekly report and data folder", async () => {
  // The default program is a stand-in that records what it was handed.
  const bin = mkdtempSync(path.join(tmpdir(), "mirandel-open-"));
  const opened = path.join(bin, "opened.txt");
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  const h = await startApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
  const { page, callApi } = h;
  const dataFolder = path.join(h.dataDir, "KorvaneDesktop");
  try {
    // Sample data from the settings; a second import is refused and changes nothing.
    await section(page, "settings");
    await page.locator("[data-action=import-sample-data]").click();
    await notice(page, "已导入示例课程：包含笔记、闪卡、任务、术语、论文与知识导图");
    let stored = await callApi("initialize");
    assert.equal(stored.projects.length, 1);
    assert.equal(stored.projects[0].name, "示例课程 · 鱼类免疫学");
    const course = stored.projects[0].courses[0];
    assert.deepEqual(course.notes.map((n) => n.title), ["先天免疫概述", "补体系统"]);
    assert.equal(course.flashcards.length, 3);
    await page.locator("[data-action=import-sample-data]").click();
    await notice(page, "已有学习数据，示例课程不会覆盖现有内容（可先清空数据再导入）");
    stored = await callApi("initialize");
    assert.equal(stored.projects.length, 1);

    // The page redrew from the new start-up state: the learning space shows the course.
    await section(page, "workspace");
    await page.locator("h1", { hasText: "鱼类免疫学" }).waitFor();

    // Global search: the paper and the note that mention the phrase, the paper first; the
    // note's result opens it in the course's notes.
    await section(page, "overview");
    await page.locator("[data-input=global-search]").fill("  第一道防线 ");
    await page.locator("[data-action=global-search]").click();
    await page.locator("[data-role=global-search-summary]", { hasText: "找到 2 条结果" }).waitFor();
    const results = page.locator("[data-action=open-result]");
    assert.deepEqual(await results.evaluateAll((all) => all.map((b) => b.dataset.kind)), ["paper", "note"]);
    const noteResult = page.locator("[data-action=open-result][data-kind=note]");
    assert.match(await noteResult.innerText(), /笔记：先天免疫概述/);
    await h.screenshot("overview-search");
    await noteResult.click();
    await page.locator('[data-tab="notes"][aria-selected="true"]').waitFor();
    await page.locator('.note-row.selected[data-note="先天免疫概述"]').waitFor();
    assert.equal(await page.getByLabel("笔记标题").inputValue(), "先天免疫概述");

    // A query of only spaces asks for something to search.
    await section(page, "overview");
    await page.locator("[data-input=global-search]").fill("   ");
    await page.locator("[data-action=global-search]").click();
    await page.locator("[data-role=global-search-summary]", { hasText: "请输入搜索内容" }).waitFor();

    // The weekly report: the week's numbers from the workspace, saved and opened.
    await page.locator('[data-figure="notes"] dd', { hasText: "2" }).waitFor();
    await page.locator("[data-input=weekly-remark]").fill("本周完成了先天免疫的复习。");
    await h.screenshot("overview-weekly-report");
    await page.locator("[data-action=export-weekly-report]").click();
    await notice(page, "已打开文件");
    const report = path.join(dataFolder, "reports", `weekly-report-${localDate()}.md`);
    const text = readFileSync(report, "utf8");
    assert.match(text, /^# 学习周报（/);
    assert.match(text, /- 新增笔记：2 篇/);
    assert.match(text, /\| 示例课程 · 鱼类免疫学 \| 2 \|/);
    assert.match(text, /本周完成了先天免疫的复习。/);
    assert.deepEqual(await openedPaths(opened), [report]);

    // The data folder goes to the default program too.
    await page.locator("[data-action=open-data-folder]").click();
    await notice(page, "已打开数据文件夹");
    assert.deepEqual((await openedPaths(opened)).slice(1), [dataFolder]);

    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
    rmSync(bin, { recursive: true, force: true });
  }
});
