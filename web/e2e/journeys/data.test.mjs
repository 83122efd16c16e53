// The backup of all data from the settings: export as a browser download, delete everything
// after a confirmation, import the downloaded backup through the page's file input; a file
// that is no backup is refused and changes nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp } from "../harness.mjs";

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
