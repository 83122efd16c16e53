// The learning space of one course: files in folders, notes with tags, flashcards with a
// review round, study tasks, glossary and a small mind map — checked on the page and in what
// the native side stores.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp } from "../harness.mjs";

async function prompt(page, value) {
  const input = page.locator(".modal input");
  await input.waitFor();
  await input.fill(value);
  await input.press("Enter");
  await page.locator(".modal").waitFor({ state: "detached" });
}
async function confirm(page) {
  await page.locator(".modal button[type=submit]").click();
  await page.locator(".modal").waitFor({ state: "detached" });
}
async function course(callApi) {
  const answer = await callApi("initialize");
  assert.equal(answer.ok, true);
  return answer.projects[0].courses[0];
}
const tab = (page, id) => page.locator(`[data-tab="${id}"]`).click();

// Buttons of the page that a notice lies over.
function coveredButtons(page) {
  return page.evaluate(() => {
    const boxes = [...document.querySelectorAll(".notice")].map((notice) => notice.getBoundingClientRect());
    return [...document.querySelectorAll(".content button")]
      .filter((button) => {
        const b = button.getBoundingClientRect();
        return b.width > 0 && boxes.some((n) => b.left < n.right && n.left < b.right && b.top < n.bottom && n.top < b.bottom);
      })
      .map((button) => button.innerText);
  });
}

test("a course's learning space, from files to mind map", async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "mirandel-learning-"));
  const h = await startApp();
  const { page, callApi } = h;
  try {
    // Project and course.
    await page.getByLabel("新项目名称").fill("期末复习");
    await page.getByRole("button", { name: "新建项目" }).click();
    await page.getByRole("button", { name: "在期末复习中新建课程" }).click();
    await prompt(page, "操作系统");
    await page.locator("h1", { hasText: "操作系统" }).waitFor();

    // Files: two folders, one file added through the page's file input, then moved by drag
    // and drop and by the keyboard-reachable select.
    for (const name of ["第一章", "第二章"]) {
      await page.getByLabel("新文件夹名称").fill(name);
      await page.getByRole("button", { name: "新建文件夹" }).click();
      await page.locator(`[data-folder="${name}"]`).waitFor();
    }
    const source = path.join(scratch, "进程调度.txt");
    writeFileSync(source, "先来先服务与时间片轮转。\n");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.locator("[data-action=add-files]").click()]);
    await chooser.setFiles(source);
    const unsortedFile = page.locator('[data-folder="待分类"] [data-file="进程调度.txt"]');
    await unsortedFile.waitFor();
    assert.match(await unsortedFile.innerText(), /TXT/);

    await unsortedFile.dragTo(page.locator('[data-folder="第一章"] .folder-head'));
    const inFirst = page.locator('[data-folder="第一章"] [data-file="进程调度.txt"]');
    await inFirst.waitFor();
    let stored = await course(callApi);
    const folderId = (name) => stored.folders.find((f) => f.name === name).id;
    assert.equal(stored.files.length, 1);
    assert.equal(stored.files[0].folder_id, folderId("第一章"));
    assert.match(stored.files[0].path, /第一章/);

    await inFirst.locator("select[data-action=move]").selectOption({ label: "第二章" });
    await page.locator('[data-folder="第二章"] [data-file="进程调度.txt"]').waitFor();
    stored = await course(callApi);
    assert.equal(stored.files[0].folder_id, folderId("第二章"));
    assert.match(stored.files[0].path, /第二章/);
    await h.screenshot("learning-files");

    // A second file, unlinked: gone from the course, the person's own file stays.
    const other = path.join(scratch, "习题.md");
    writeFileSync(other, "# 习题\n");
    const [again] = await Promise.all([page.waitForEvent("filechooser"), page.locator("[data-action=add-files]").click()]);
    await again.setFiles(other);
    const added = page.locator('[data-file="习题.md"]');
    await added.waitFor();
    await added.locator("[data-action=unlink]").click();
    assert.match(await page.locator(".modal").innerText(), /原始文件保留/);
    await confirm(page);
    await added.waitFor({ state: "detached" });
    stored = await course(callApi);
    assert.deepEqual(stored.files.map((f) => f.name), ["进程调度.txt"]);
    assert.equal(existsSync(other), true);

    // An old Word file is marked unreadable at once, in the parser's words; its delete button
    // says that the person's own file goes too, and it does.
    const old = path.join(scratch, "旧讲义.doc");
    writeFileSync(old, "old binary");
    const [third] = await Promise.all([page.waitForEvent("filechooser"), page.locator("[data-action=add-files]").click()]);
    await third.setFiles(old);
    const oldRow = page.locator('[data-file="旧讲义.doc"]');
    await oldRow.waitFor();
    assert.match(await oldRow.locator("[data-file-problem]").innerText(), /旧版 \.doc 暂不支持，请先另存为 \.docx/);
    assert.equal(await page.locator('[data-file="进程调度.txt"] [data-file-problem]').count(), 0);
    assert.equal((await oldRow.locator("[data-action=delete]").innerText()).trim(), "删除课程文件和磁盘上的原文件");
    assert.equal((await oldRow.locator("[data-action=unlink]").innerText()).trim(), "仅从课程移除");
    await oldRow.locator("[data-action=delete]").click();
    await confirm(page);
    await oldRow.waitFor({ state: "detached" });
    assert.deepEqual((await course(callApi)).files.map((f) => f.name), ["进程调度.txt"]);

    // Notes: Markdown rendered safely, tags added, filtering by tag and by text.
    await tab(page, "notes");
    await page.locator("[data-action=new-note]").click();
    await page.getByLabel("笔记标题").fill("调度算法");
    await page.getByLabel("笔记内容（Markdown）").fill("## 要点\n\n**时间片**轮转\n\n<img src=x onerror=alert(1)>");
    await page.locator("[data-action=save-note]").click();
    await page.locator('[data-note="调度算法"]').waitFor();
    assert.equal(await page.locator(".preview strong").innerText(), "时间片");
    assert.equal(await page.locator(".preview img").count(), 0, "raw HTML in a note must not become an element");
    for (const tag of ["考试", "重点"]) {
      await page.getByLabel("添加标签").fill(tag);
      await page.getByLabel("添加标签").press("Enter");
      await page.locator(`[data-tag="${tag}"]`).waitFor();
    }
    await page.locator("[data-action=new-note]").click();
    await page.getByLabel("笔记标题").fill("内存管理");
    await page.getByLabel("笔记内容（Markdown）").fill("分页与分段\n\n| 方式 | 单位 |\n| --- | --- |\n| 分页 | 页 |");
    // Tags before the first save, several in one go.
    await page.getByLabel("添加标签").fill("期末, 重点、期末");
    await page.getByLabel("添加标签").press("Enter");
    await page.locator('[data-tag="重点"]').waitFor();
    assert.deepEqual(await page.locator(".tags [data-tag]").evaluateAll((els) => els.map((e) => e.dataset.tag)), ["期末", "重点"]);
    await page.locator("[data-action=save-note]").click();
    await page.locator('[data-note="内存管理"]').waitFor();
    const cell = page.locator(".preview td").first();
    assert.equal(await cell.innerText(), "分页");
    assert.equal(await cell.evaluate((td) => getComputedStyle(td).borderTopStyle), "solid");

    await page.locator('[data-tag-filter="考试"]').click();
    assert.equal(await page.locator("[data-note]").count(), 1);
    await page.locator('[data-tag-filter="考试"]').click();
    await page.getByLabel("搜索笔记").fill("分段");
    assert.deepEqual(await page.locator("[data-note]").evaluateAll((els) => els.map((e) => e.dataset.note)), ["内存管理"]);
    await page.getByLabel("搜索笔记").fill("");
    stored = await course(callApi);
    assert.deepEqual(
      stored.notes.map((n) => [n.title, n.tags]),
      [["调度算法", ["考试", "重点"]], ["内存管理", ["期末", "重点"]]],
    );
    await page.locator('[data-note="调度算法"]').click();
    await h.screenshot("learning-notes");

    // Flashcards: two cards, one review round driven by the keyboard.
    await tab(page, "flashcards");
    for (const [front, back] of [["什么是进程？", "程序的一次执行"], ["什么是线程？", "调度的基本单位"]]) {
      await page.getByLabel("卡片正面（问题）").fill(front);
      await page.getByLabel("卡片背面（答案）").fill(back);
      await page.getByRole("button", { name: "添加卡片" }).click();
      await page.locator(`[data-card="${front}"]`).waitFor();
    }
    await h.screenshot("learning-flashcards");
    await page.locator("[data-action=start-review]").click();
    const progress = page.locator("[data-progress]");
    assert.equal(await progress.innerText(), "1 / 2");
    assert.equal(await page.locator("[data-face]").innerText(), "什么是进程？");
    await page.keyboard.press("Space");
    assert.equal(await page.locator("[data-face]").innerText(), "程序的一次执行");
    await h.screenshot("learning-review");
    await page.keyboard.press("2");
    await page.locator("[data-progress]", { hasText: "2 / 2" }).waitFor();
    assert.equal(await page.locator("[data-face]").innerText(), "什么是线程？");
    await page.keyboard.press("Enter");
    await page.keyboard.press("1");
    await page.locator("[data-review-done]").waitFor();
    assert.match(await page.locator("[data-review-done]").innerText(), /记住了 1 张，忘记了 1 张/);
    // One notice sums up the round (none per card), and no notice lies over a button.
    await page.locator(".notice", { hasText: "本轮复习 2 张：记住 1 张，忘记 1 张" }).waitFor();
    assert.equal(await page.locator(".notice", { hasText: "已记录你的掌握情况" }).count(), 0);
    assert.deepEqual(await coveredButtons(page), []);
    stored = await course(callApi);
    const card = (front) => stored.flashcards.find((c) => c.front === front);
    assert.equal(card("什么是进程？").box, 2);
    assert.equal(card("什么是进程？").status, "mastered");
    assert.equal(card("什么是进程？").review_count, 1);
    assert.equal(card("什么是线程？").box, 1);
    assert.equal(card("什么是线程？").status, "learning");
    assert.equal(card("什么是线程？").review_count, 1);
    await page.getByRole("button", { name: "返回卡片列表" }).click();
    // The forgotten card is due again today, the remembered one is not.
    await page.locator("text=1 张卡片今天到期").waitFor();
    // The deck chart counts one card in box 1 and one in box 2.
    const chart = page.locator("[data-deck-chart] .bar-chart");
    assert.match(await chart.getAttribute("aria-label"), /第 1 盒 1，第 2 盒 1，第 3 盒 0/);
    assert.equal(await chart.locator("canvas").count(), 1);

    // Cards generated from a Markdown note carry no Markdown marks, are shown for a check,
    // and the whole batch can be undone.
    const ids = [(await callApi("initialize")).projects[0].id, stored.id];
    const markdown =
      "# 调度的目标与常见的评价指标一览表\n\n- **周转时间**是作业从提交到完成的时间。它越短说明调度越好。\n\n" +
      "| 指标 | 含义 |\n| --- | --- |\n| 响应时间 | 从提交请求到首次响应的时间。 |\n| 吞吐量 | 单位时间完成的作业数。 |\n\n" +
      "> 时间片过短会让*上下文切换*的开销变大；过长则退化为先来先服务。";
    assert.equal((await callApi("add_course_note", ...ids, "调度指标", markdown)).ok, true);
    await page.locator("[data-action=generate]").click();
    const generated = page.locator("[data-generated-batch]");
    await generated.waitFor();
    const fronts = await generated.locator("[data-batch-card]").evaluateAll((els) => els.map((e) => e.dataset.batchCard));
    assert.deepEqual(fronts, [
      "周转时间是作业从提交到完成的时间。",
      "指标 含义 响应时间 从提交请求到首次响应的时间。",
      "时间片过短会让上下文切换的开销变大；",
    ]);
    stored = await course(callApi);
    assert.equal(stored.flashcards.length, 5);
    for (const made of stored.flashcards.slice(2)) assert.doesNotMatch(`${made.front}\n${made.back}`, /[#*|>]|---/);
    await h.screenshot("learning-generated-cards");
    await generated.locator("[data-action=undo-batch]").click();
    await generated.waitFor({ state: "detached" });
    stored = await course(callApi);
    assert.deepEqual(stored.flashcards.map((c) => c.front), ["什么是进程？", "什么是线程？"]);

    // Study tasks and glossary.
    await tab(page, "tasks");
    await page.getByLabel("任务名称").fill("复习第一章");
    await page.getByLabel("截止日期（可选）").fill("2030-01-15");
    await page.getByRole("button", { name: "添加任务" }).click();
    const task = page.locator('[data-task="复习第一章"]');
    await task.waitFor();
    await task.locator("input[type=checkbox]").check();
    await page.locator('[data-task="复习第一章"].done').waitFor();
    // A task due earlier comes first, and dates read in Chinese.
    await page.getByLabel("任务名称").fill("预习第二章");
    await page.getByLabel("截止日期（可选）").fill("2029-12-03");
    await page.getByRole("button", { name: "添加任务" }).click();
    await page.locator('[data-task="预习第二章"]').waitFor();
    assert.deepEqual(await page.locator("[data-task]").evaluateAll((els) => els.map((e) => e.dataset.task)), ["预习第二章", "复习第一章"]);
    assert.match(await page.locator('[data-task="复习第一章"] [data-due]').innerText(), /截止 2030年1月15日 周二/);
    await h.screenshot("learning-tasks");
    await tab(page, "glossary");
    await page.getByLabel("术语名称").fill("死锁");
    await page.getByLabel("术语释义").fill("两个以上进程互相等待对方释放资源");
    await page.getByRole("button", { name: "添加术语" }).click();
    await page.locator('[data-term="死锁"]').waitFor();
    await h.screenshot("learning-glossary");
    stored = await course(callApi);
    assert.deepEqual(stored.tasks.map((t) => [t.title, t.due_date, t.done]), [
      ["复习第一章", "2030-01-15", true],
      ["预习第二章", "2029-12-03", false],
    ]);
    assert.deepEqual(stored.glossary.map((t) => t.term), ["死锁"]);

    // Mind map: a root and two children, the children added from the keyboard.
    await tab(page, "mindmap");
    await page.locator("[data-action=bootstrap]").waitFor();
    await page.locator("[data-action=add-root]").click();
    await prompt(page, "操作系统概论");
    await page.locator('[data-node="操作系统概论"]').waitFor();
    await page.locator("[data-graph]").focus();
    await page.keyboard.press("Insert");
    await prompt(page, "进程管理");
    await page.locator('[data-node="进程管理"]').waitFor();
    await page.locator('[data-node="操作系统概论"]').click();
    await page.keyboard.press("Insert");
    await prompt(page, "内存");
    // Focus comes back to the outline on the node just added, so F2 renames it.
    await page.locator('[data-node="内存"]:focus').waitFor();
    await page.keyboard.press("F2");
    await prompt(page, "内存管理");
    await page.locator('[data-node="内存管理"]').waitFor();
    stored = await course(callApi);
    const root = stored.mind_map.find((n) => n.title === "操作系统概论");
    assert.equal(root.parent_id, null);
    assert.deepEqual(
      stored.mind_map.filter((n) => n.parent_id === root.id).map((n) => n.title),
      ["进程管理", "内存管理"],
    );
    assert.equal(stored.mind_map.length, 3);

    // Moving through the select: under the sibling, then back under the root.
    const moveSelect = page.locator("select[data-action=move-node]");
    await moveSelect.selectOption({ label: "进程管理" });
    await page.locator("text=（位于“进程管理”下）").waitFor();
    stored = await course(callApi);
    const byTitle = (t) => stored.mind_map.find((n) => n.title === t);
    assert.equal(byTitle("内存管理").parent_id, byTitle("进程管理").id);
    assert.deepEqual(
      (await moveSelect.locator("option").allInnerTexts()).slice(1),
      ["操作系统概论", "进程管理"],
      "a node cannot be moved onto itself",
    );
    await moveSelect.selectOption({ label: "操作系统概论" });
    await page.locator("text=（位于“操作系统概论”下）").waitFor();
    stored = await course(callApi);
    assert.deepEqual(
      stored.mind_map.filter((n) => n.parent_id === root.id).map((n) => n.title),
      ["进程管理", "内存管理"],
    );
    assert.equal(await page.locator("[data-action=bootstrap]").count(), 0);
    await h.screenshot("learning-mindmap");

    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.dialogs, []);
  } finally {
    await h.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});
