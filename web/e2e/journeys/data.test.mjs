// Settings and data end to end: the backup exported, everything reset and imported again;
// what the program is and where its data lives, the update check against a stand-in for the
// releases API on loopback (a newer release links to its page, opened by the default
// program), and the diagnostics report as a download.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { cliPath, startApp } from "../harness.mjs";

async function confirm(page, title) {
  const modal = page.locator(".modal");
  await modal.waitFor();
  assert.match(await modal.innerText(), new RegExp(title));
  await page.locator(".modal [data-action=dialog-ok]").click();
  await modal.waitFor({ state: "detached" });
}

const outcome = (page) => page.locator("[data-role=data-outcome]");

test("export, reset and import of all data", async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "mirandel-data-"));
  const h = await startApp();
  const { page, callApi } = h;
  try {
    // Data made through the API the page uses: a project with a course and a note, a favorite.
    const created = await callApi("create_project", "期末复习");
    const projectId = created.projects[0].id;
    const course = await callApi("create_course", projectId, "操作系统");
    const courseId = course.projects[0].courses[0].id;
    assert.equal((await callApi("add_course_note", projectId, courseId, "要点", "时间片轮转")).ok, true);
    const paper = { title: "Scheduling", detail_url: "https://example.org/p/1", year: "2024" };
    assert.equal((await callApi("toggle_favorite", paper)).ok, true);
    await page.reload();
    await page.waitForSelector(".rail");
    const courseTitle = page.locator("h1", { hasText: "操作系统" });
    await courseTitle.waitFor();

    await page.locator("[data-section=settings]").click();
    await page.locator("#data-panel-title").waitFor();
    await h.screenshot("data-panel");

    // Export: the save dialog's file arrives as a download under the suggested name.
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator("[data-action=export-all]").click()]);
    assert.equal(download.suggestedFilename(), "KorvaneDesktop-备份.json");
    const backup = path.join(scratch, "backup.json");
    await download.saveAs(backup);
    const saved = JSON.parse(readFileSync(backup, "utf8"));
    assert.equal(saved.app, "MirandelAssistant");
    assert.equal(saved.workspace[0].name, "期末复习");
    assert.equal(saved.favorites[0].title, "Scheduling");
    await outcome(page).filter({ hasText: "备份已导出到 KorvaneDesktop-备份.json" }).waitFor();

    // Reset, after its confirmation; cancelling it first changes nothing.
    await page.locator("[data-action=clear-all]").click();
    await page.locator(".modal [data-action=dialog-cancel]").click();
    assert.equal((await callApi("initialize")).projects.length, 1);
    await page.locator("[data-action=clear-all]").click();
    await confirm(page, "删除所有本地数据");
    await outcome(page).filter({ hasText: "所有本地数据已删除" }).waitFor();
    const empty = await callApi("initialize");
    assert.deepEqual([empty.projects, empty.history, empty.favorites], [[], [], []]);
    await page.locator("[data-section=workspace]").click();
    await courseTitle.waitFor({ state: "detached" });
    await page.locator("[data-section=favorites]").click();
    assert.equal(await page.getByText("Scheduling").count(), 0);

    // A file that is no backup of this program: refused, nothing imported.
    await page.locator("[data-section=settings]").click();
    const foreign = path.join(scratch, "other.json");
    writeFileSync(foreign, JSON.stringify({ app: "Other", history: [], favorites: [], workspace: [] }));
    await page.locator("[data-action=import-all]").click();
    const refusedPick = page.waitForEvent("filechooser");
    await confirm(page, "导入备份");
    const refusedChooser = await refusedPick;
    assert.equal(refusedChooser.isMultiple(), false);
    await refusedChooser.setFiles(foreign);
    await page.locator("[data-role=data-outcome][role=alert]").filter({ hasText: "不是有效的备份文件" }).waitFor();
    assert.equal((await callApi("initialize")).projects.length, 0);

    // Import of the exported backup: the page redraws with everything back.
    await page.locator("[data-action=import-all]").click();
    const pick = page.waitForEvent("filechooser");
    await confirm(page, "导入备份");
    const chooser = await pick;
    await chooser.setFiles(backup);
    await outcome(page).filter({ hasText: "备份已导入，重新打开客户端后生效" }).waitFor();
    await h.screenshot("data-imported");
    const back = await callApi("initialize");
    assert.equal(back.projects[0].courses[0].notes[0].title, "要点");
    assert.equal(back.favorites[0].title, "Scheduling");
    await page.locator("[data-section=workspace]").click();
    await courseTitle.waitFor();
    await page.locator("[data-section=favorites]").click();
    await page.getByText("Scheduling").first().waitFor();

    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.dialogs, []);
  } finally {
    await h.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});

const REPO_PATH = "/repos/mirandel/app/releases/latest";

// The releases API as the update check reads it: the latest release of one repository.
async function startFakeReleases() {
  const state = { tag: "v99.1.0", requests: [] };
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    state.requests.push({ path: url.pathname, headers: request.headers });
    if (url.pathname !== REPO_PATH) {
      response.writeHead(404, { "Content-Type": "application/json" });
      return response.end('{"message":"Not Found"}');
    }
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ tag_name: state.tag, name: "Release", body: "notes" }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return { url, state, close };
}

// The version line the build wrote beside the programs.
function builtVersion() {
  const text = readFileSync(path.join(path.dirname(cliPath), "VERSION.txt"), "utf8");
  return /^Version:\s*(.+)$/m.exec(text)[1].trim();
}

test("app information, update check and diagnostics report", async (t) => {
  const releases = await startFakeReleases();
  // The release link goes to the desktop's default program; a stand-in records it.
  const bin = mkdtempSync(path.join(tmpdir(), "mirandel-open-"));
  const opened = path.join(bin, "opened.txt");
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  const h = await startApp({
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      MIRANDEL_GITHUB_API_URL: releases.url,
      MIRANDEL_UPDATE_REPO: " /mirandel/app/ ",
      MIRANDEL_GITHUB_URL: "https://github.example",
    },
  });
  const { page, callApi, screenshot } = h;
  const dataFolder = path.join(h.dataDir, "KorvaneDesktop");
  try {
    // Something stored, so one data file has a size and the report has material to keep out.
    const created = await callApi("create_project", "毕业论文-不应出现在报告中");
    assert.equal(created.ok, true);

    await page.locator('[data-section="settings"]').click();

    await t.test("the app information names the program, its version, platform and runtime", async () => {
      const facts = page.locator("[data-role=app-facts]");
      await facts.waitFor();
      assert.equal(await facts.locator("[data-fact=app_name]").innerText(), "Mirandel");
      assert.equal(await facts.locator("[data-fact=version]").innerText(), builtVersion());
      assert.equal(await facts.locator("[data-fact=platform]").innerText(), "Linux");
      assert.match(await facts.locator("[data-fact=runtime_version]").innerText(), /^\d+\.\d+(\.\d+)?$/);

      const rows = page.locator("[data-role=data-files] tbody tr");
      const labels = await rows.evaluateAll((all) => all.map((row) => row.getAttribute("data-file")));
      assert.deepEqual(labels, ["搜索历史", "论文收藏", "学习空间", "研究会话", "AI 项目历史", "课程 AI 对话"]);
      const workspace = page.locator('[data-file="学习空间"]');
      assert.equal(await workspace.locator(".path").innerText(), path.join(dataFolder, "workspace.json"));
      assert.match(await workspace.locator(".size").innerText(), /^\d+(\.\d)? (B|KB)$/);
      assert.equal(await page.locator('[data-file="搜索历史"] .size').innerText(), "尚无数据");
      await screenshot("settings-app-info");
    });

    await t.test("a newer release is announced and its page opens in the default browser", async () => {
      await page.locator("[data-action=check-update]").click();
      const message = page.locator("[data-role=update-message]");
      await message.filter({ hasText: "发现新版本 99.1.0，可前往 mirandel/app 的 Releases 页面下载" }).waitFor();
      assert.match(await page.locator("[data-role=update-versions]").innerText(), /最新版本 99\.1\.0/);
      const asked = releases.state.requests.filter((r) => r.path === REPO_PATH);
      assert.equal(asked.length, 1);
      assert.equal(asked[0].headers.accept, "application/vnd.github+json");
      assert.equal(asked[0].headers["user-agent"], "Mirandel");
      await screenshot("settings-update-newer");

      await page.locator("[data-action=open-release]").click();
      let seen = "";
      for (let i = 0; i < 50 && !seen; i++) {
        try {
          seen = readFileSync(opened, "utf8");
        } catch {
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
      assert.equal(seen.trim(), "https://github.example/mirandel/app/releases");
    });

    await t.test("the same version is up to date and offers no link", async () => {
      releases.state.tag = `v${builtVersion()}`;
      await page.locator("[data-action=check-update]").click();
      await page.locator("[data-role=update-message]", { hasText: "当前已是最新版本" }).waitFor();
      assert.equal(await page.locator("[data-action=open-release]").count(), 0);
    });

    await t.test("the diagnostics report downloads and holds no stored material", async () => {
      writeFileSync(path.join(dataFolder, "app.log"), "2025-03-01 14:05:09,123 [ERROR] 早先的一次失败\n", { flag: "a" });
      const [download] = await Promise.all([
        page.waitForEvent("download"),
        page.locator("[data-action=export-diagnostics]").click(),
      ]);
      assert.equal(download.suggestedFilename(), "诊断信息.json");
      const text = readFileSync(await download.path(), "utf8");
      const report = JSON.parse(text);
      assert.deepEqual(Object.keys(report), [
        "app",
        "version",
        "platform",
        "runtime_version",
        "exported_at",
        "data_files",
        "recent_log",
        "note",
      ]);
      assert.equal(report.version, builtVersion());
      assert.match(report.recent_log, /早先的一次失败/);
      assert.equal(report.note, "本报告仅包含软件状态信息，不包含任何笔记、论文、搜索历史或收藏内容。");
      assert.doesNotMatch(text, /毕业论文/);
      await page.locator(".notice.ok", { hasText: "诊断信息已导出到 诊断信息.json" }).waitFor();
    });
  } finally {
    await h.close();
    await releases.close();
    rmSync(bin, { recursive: true, force: true });
  }
});
