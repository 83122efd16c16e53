// Papers in a project and research tasks with evidence: a search result is saved into a
// project (a second time it is recognised), appears in the project's research view, a task
// cites it, evidence is saved with a long quote whose full text is loaded on demand, and the
// evidence is deleted again — checked on the page and in what the native side stores.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp } from "../harness.mjs";
import { startFakeScholar } from "../fake_scholar.mjs";

const DEEP = "Deep learning for protein structure prediction";
const QUOTE = "蛋白质结构预测的准确率显著提高。".repeat(16);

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
const section = (page, id) => page.locator(`.rail [data-section="${id}"]`).click();
const notice = (page, text) => page.locator(".notice", { hasText: text }).last().waitFor();

async function addToProject(page, expected) {
  const row = page.locator(`[data-row="paper"][data-title="${DEEP}"]`);
  await row.locator("[data-action=add-to-project]").click();
  const dialog = page.locator("dialog[open]");
  await dialog.waitFor();
  // The dialog takes the keyboard: focus starts on the project choice.
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-input")), "target-project");
  assert.equal(await dialog.locator("[data-input=target-project] option:checked").innerText(), "文献综述");
  await dialog.locator("[data-action=confirm-add-to-project]").click();
  await dialog.waitFor({ state: "detached" });
  await notice(page, expected);
}

test("papers in a project, research tasks and evidence", async (t) => {
  const fake = await startFakeScholar();
  const h = await startApp({ env: fake.env });
  const { page, callApi } = h;
  try {
    await page.getByLabel("新项目名称").fill("文献综述");
    await page.getByRole("button", { name: "新建项目" }).click();
    await page.getByRole("button", { name: "在文献综述中新建课程" }).click();
    await prompt(page, "结构生物学");
    await page.locator("h1", { hasText: "结构生物学" }).waitFor();

    await t.test("a search result is saved once", async () => {
      await section(page, "search");
      await page.locator("[data-input=keyword]").fill("deep learning");
      await page.locator("[data-action=search]").click();
      await page.locator("[data-search-message]", { hasText: "找到 4 篇相关论文" }).waitFor();
      await addToProject(page, "论文已加入学习空间");
      await addToProject(page, "该论文已在目标项目中");
      await h.screenshot("papers-search");
      const papers = (await callApi("initialize")).projects[0].papers;
      assert.deepEqual(papers.map((p) => p.title), [DEEP]);
      assert.equal(papers[0].course_id, null);
    });

    await t.test("the paper appears in the project's research view", async () => {
      await section(page, "workspace");
      await page.locator('[data-tab="research"]').click();
      const saved = page.locator(`[data-row="saved-paper"][data-title="${DEEP}"]`);
      await saved.waitFor();
      assert.match(await saved.innerText(), /Lin Wei, Ada Carter · 2021 · Journal of Computational Biology/);
      assert.equal(await saved.locator("[data-action=read-fulltext]").count(), 1);
      await page.getByText("没有待补全文的论文。").waitFor();
    });

    await t.test("a saved paper opens its full-text view and takes a downloaded file", async () => {
      const saved = page.locator(`[data-row="saved-paper"][data-title="${DEEP}"]`);
      await saved.locator("[data-action=read-fulltext]").click();
      // Under serve there is no reader window: the view says so and offers no sign-in.
      const message = page.locator("[data-fulltext-message][data-code=READER_NOT_READY]");
      await message.waitFor();
      assert.equal((await message.innerText()).trim(), "内置阅读器尚未准备完成");

      const scratch = mkdtempSync(path.join(tmpdir(), "mirandel-paper-"));
      const download = path.join(scratch, "deep-learning.txt");
      writeFileSync(download, "Deep learning predicts protein structures from sequences.\n");
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        saved.locator("[data-action=attach-file]").click(),
      ]);
      await chooser.setFiles(download);
      await notice(page, "原文已绑定到论文");
      await saved.getByText("已附全文").waitFor();
      const project = (await callApi("initialize")).projects[0];
      const file = project.courses[0].files.find((f) => f.id === project.papers[0].file_id);
      assert.equal(file?.name, "deep-learning.txt");
      assert.equal(project.papers[0].access_status, "user_attached");
      await h.screenshot("papers-fulltext");
    });

    await t.test("a task cites the paper and collects evidence", async () => {
      await page.locator("[data-input=task-title]").fill("结构预测方法");
      await page.locator("[data-input=task-question]").fill("深度学习能否取代实验测定？");
      await page.getByRole("checkbox", { name: DEEP }).check();
      await page.locator("[data-action=create-task]").click();
      await notice(page, "研究任务已创建");
      const task = page.locator('[data-row="research-task"][data-title="结构预测方法"]');
      await task.waitFor();
      assert.match(await task.innerText(), /从检索结果中选择论文并保存证据/);

      await page.locator("[data-input=evidence-quote]").fill(QUOTE);
      await page.locator("[data-input=evidence-source]").selectOption({ label: `论文：${DEEP}` });
      await page.locator("[data-input=evidence-locator]").fill("第 3 页");
      await page.locator("[data-action=add-evidence]").click();
      await notice(page, "证据已保存到研究任务");
      const evidence = page.locator('[data-row="evidence"]');
      await evidence.waitFor();
      // The list shows the preview; the full quote is loaded for the selected task.
      assert.equal((await evidence.locator("[data-quote]").innerText()).trim(), QUOTE.slice(0, 180));
      await evidence.locator("[data-action=toggle-quote]").click();
      await page.waitForFunction((full) => document.querySelector("[data-quote]")?.textContent?.trim() === full, QUOTE);
      assert.match(await evidence.innerText(), /第 3 页/);
      await h.screenshot("papers-evidence");

      const context = await callApi("get_research_context", (await callApi("initialize")).projects[0].id, null);
      assert.equal(context.evidence[0].quote, QUOTE);
      assert.equal(context.evidence[0].source.title, DEEP);
      assert.equal(context.task.paper_refs[0].title, DEEP);
    });

    await t.test("evidence is deleted after confirmation", async () => {
      await page.locator("[data-action=delete-evidence]").click();
      await confirm(page);
      await notice(page, "证据已删除");
      await page.getByText("这个任务还没有证据。").waitFor();
      const project = (await callApi("initialize")).projects[0];
      assert.deepEqual(project.evidence, []);
      assert.deepEqual(project.research_tasks[0].evidence_ids, []);
    });

    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
    await fake.close();
  }
});

// Reminders come only from the project wizard, so this journey starts from a workspace the
// wizard left: two saved papers whose open full text was not found, each with its reminder.
function wizardWorkspace(folder) {
  const now = "2026-12-01T08:00:00+00:00";
  const paper = (id, title) => ({ id, key: title.toLowerCase(), title, authors: "Lin Wei", journal: "Cell", year: "2024",
    abstract: "", doi: "", source: "Crossref", detail_url: "", course_id: null, ai_status: "未总结",
    access_status: "needs_user_check", added_at: now });
  const reminder = (id, title) => ({ paper_key: title.toLowerCase(), paper_id: id, title, doi: "", detail_url: "",
    reason: "未找到开放获取全文", status: "waiting" });
  const project = {
    id: "p".repeat(32), name: "向导项目", created_at: now, updated_at: now,
    courses: [{ id: "c".repeat(32), name: "细胞生物学", created_at: now, updated_at: now }],
    papers: [paper("a".repeat(32), "Chloroplast division"), paper("b".repeat(32), "Mitochondrial fission")],
    paper_access_queue: [reminder("a".repeat(32), "Chloroplast division"), reminder("b".repeat(32), "Mitochondrial fission")],
  };
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "workspace.json"), JSON.stringify([project]));
}

test("the access queue: a downloaded file marks its reminder, reminders are dismissed and cleared", async (t) => {
  const h = await startApp({ prepare: wizardWorkspace });
  const { page, callApi } = h;
  const reminder = (title) => page.locator(`[data-row="access-item"][data-title="${title}"]`);
  try {
    // The only course is open from the start.
    await page.locator("h1", { hasText: "细胞生物学" }).waitFor();
    await page.locator('[data-tab="research"]').click();
    await reminder("Chloroplast division").waitFor();
    assert.match(await reminder("Mitochondrial fission").innerText(), /待获取/);

    await t.test("attaching a file marks only that paper's reminder", async () => {
      const scratch = mkdtempSync(path.join(tmpdir(), "mirandel-queue-"));
      const download = path.join(scratch, "chloroplast.txt");
      writeFileSync(download, "Chloroplasts divide by binary fission.\n");
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        reminder("Chloroplast division").locator("[data-action=attach-file]").click(),
      ]);
      await chooser.setFiles(download);
      await notice(page, "原文已绑定到论文");
      await reminder("Chloroplast division").getByText("已附全文").waitFor();
      assert.match(await reminder("Mitochondrial fission").innerText(), /待获取/);
      const queue = (await callApi("initialize")).projects[0].paper_access_queue;
      assert.deepEqual(queue.map((item) => item.status), ["attached", "waiting"]);
      await h.screenshot("papers-queue");
    });

    await t.test("a reminder is dismissed and the paper stays", async () => {
      await reminder("Mitochondrial fission").locator("[data-action=dismiss-access]").click();
      await notice(page, "已移除待补全文提醒，论文记录仍保留在项目中");
      await reminder("Mitochondrial fission").waitFor({ state: "detached" });
      await page.locator('[data-row="saved-paper"][data-title="Mitochondrial fission"]').waitFor();
    });

    await t.test("the queue is cleared after confirmation", async () => {
      await page.locator("[data-action=clear-queue]").click();
      await confirm(page);
      await notice(page, "已清空待补全文提醒");
      await page.getByText("没有待补全文的论文。").waitFor();
      assert.equal((await callApi("initialize")).projects[0].papers.length, 2);
    });

    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
  }
});
