// Outside material into the learning space, against a fake web server and a fake AI service:
// a public page fetched and previewed (its scripts never run, its markup stays text), attached
// to the next chat question (the AI sees it), pasted text turned into a note and three cards,
// a document turned into a new study project, and a GB18030 text file imported as a note.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp } from "../harness.mjs";
import { startFakeAi } from "../fake_ai.mjs";
import { ARTICLE_TEXT, startFakeWeb } from "../fake_web.mjs";

// "线性代数复习提纲\n第一章 行列式\n" in GB18030.
const GB18030_NOTE = Buffer.from("cfdfd0d4b4facafdb8b4cfb0cce1b8d90ab5dad2bbd5c220d0d0c1d0cabd0a", "hex");

test("web clips, notes and cards from web text, a document made into a project, a GB18030 note", async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "mirandel-clipping-"));
  const ai = await startFakeAi();
  const web = await startFakeWeb();
  const h = await startApp({ env: { ...ai.env, ...web.env }, prepare: ai.prepare });
  const { page, callApi } = h;
  const course = async () => (await callApi("initialize")).projects[0].courses[0];
  try {
    await page.getByLabel("新项目名称").fill("生物");
    await page.getByRole("button", { name: "新建项目" }).click();
    await page.getByRole("button", { name: "在生物中新建课程" }).click();
    await page.locator(".modal input").fill("植物生理");
    await page.locator(".modal input").press("Enter");
    await page.locator("h1", { hasText: "植物生理" }).waitFor();

    // Fetch a page by its address, from the keyboard: the preview shows its article only.
    await page.locator('[data-tab="chat"]').click();
    await page.locator("[data-action=open-web-clip]").click();
    const dialog = page.locator("dialog.web-clip");
    await dialog.waitFor();
    const address = page.getByLabel("网页地址");
    assert.equal(await address.evaluate((el) => el === document.activeElement), true, "the address field takes focus");
    await address.fill(`${web.url}/article`);
    await address.press("Enter");
    const preview = dialog.locator("[data-preview]");
    await preview.waitFor();
    assert.match(await preview.innerText(), new RegExp(ARTICLE_TEXT));
    assert.equal(await preview.locator(".markdown h1").innerText(), "光合作用");
    assert.equal(await preview.locator(".markdown li").count(), 2);
    assert.match(await preview.innerText(), /<img src=x onerror=/, "markup in the page stays text");
    assert.doesNotMatch(await preview.innerText(), /网站导航|版权所有/);
    assert.equal(await page.getByLabel("标题", { exact: true }).inputValue(), "光合作用入门");
    assert.equal(await page.evaluate(() => Boolean(window.__clipScriptRan || window.__clipInjected)), false);
    assert.match(web.requests.find((r) => r.path === "/article").headers["user-agent"], /Chrome\/124\.0/);
    await h.screenshot("clip-preview");

    // A link that is no web page is refused in the native side's words.
    await address.fill(`${web.url}/paper.pdf`);
    await page.locator("[data-action=fetch-page]").click();
    await page.getByText("该链接不是网页（Content-Type: application/pdf），请改用「粘贴内容」方式").waitFor();
    assert.match(await preview.innerText(), new RegExp(ARTICLE_TEXT), "the earlier page stays");

    // Attached to the next question: the AI service receives the clip as material.
    await page.locator("[data-action=attach-clip]").click();
    await dialog.waitFor({ state: "hidden" });
    assert.equal(
      await page.locator("[data-action=open-web-clip]").evaluate((el) => el === document.activeElement),
      true,
      "focus goes back to the opener",
    );
    await page.locator('[data-attachment="光合作用入门"]').waitFor();
    await page.getByLabel("输入问题").fill("光合作用分几个阶段？");
    await page.getByLabel("输入问题").press("Enter");
    await page.locator('[data-role="assistant"]:not([data-streaming])').first().waitFor();
    const asked = ai.requests.find((r) => r.path === "/api/v1/chat/stream");
    assert.match(asked.body.course_context, /标题：光合作用入门/);
    assert.match(asked.body.course_context, new RegExp(ARTICLE_TEXT));

    // Pasted text into a note and at most three cards of this course.
    await page.locator("[data-action=open-web-clip]").click();
    await dialog.locator('[data-mode="paste"]').check();
    await page.getByLabel("标题", { exact: true }).fill("呼吸作用");
    await page.getByLabel("内容", { exact: true }).fill("细胞呼吸把有机物分解，释放能量，主要在线粒体中进行。");
    await page.getByLabel("闪卡数量").fill("3");
    await h.screenshot("clip-paste");
    await page.locator("[data-action=process-clip]").click();
    await page.getByText("已生成 3 张闪卡，并存入课程笔记").waitFor();
    await dialog.waitFor({ state: "hidden" });
    const stored = await course();
    assert.equal(stored.flashcards.length, 3);
    assert.deepEqual(stored.notes.map((n) => n.title), ["呼吸作用 要点"]);
    const processed = ai.requests.find((r) => r.path === "/api/v1/web/process");
    assert.equal(processed.body.card_count, 3);
    assert.equal(processed.body.course_name, "植物生理");

    // A GB18030 text file imported as a note, characters intact.
    const txt = path.join(scratch, "提纲.txt");
    writeFileSync(txt, GB18030_NOTE);
    await page.locator('[data-tab="notes"]').click();
    const [txtChooser] = await Promise.all([page.waitForEvent("filechooser"), page.locator("[data-action=import-txt]").click()]);
    await txtChooser.setFiles(txt);
    await page.getByText("已导入 TXT 笔记：《线性代数复》").waitFor();
    const imported = (await course()).notes.find((n) => n.type === "txt_import");
    assert.equal(imported.body, "线性代数复习提纲\n第一章 行列式");

    // A document made into a new project, with a progress line while the AI works.
    const documentPath = path.join(scratch, "细胞生物学.md");
    writeFileSync(documentPath, "# 细胞生物学\n\n细胞是生命活动的基本单位，细胞膜控制物质进出。\n");
    // On this window the project panel is folded while a course is open.
    const unfold = page.getByRole("button", { name: "展开项目与课程" });
    if (await unfold.isVisible()) await unfold.click();
    await page.locator("[data-action=open-ingest]").click();
    const ingest = page.locator("dialog.ingest");
    await ingest.waitFor();
    const [docChooser] = await Promise.all([page.waitForEvent("filechooser"), page.locator("[data-action=pick-document]").click()]);
    assert.equal(docChooser.isMultiple(), false);
    await docChooser.setFiles(documentPath);
    await ingest.locator("[data-chosen-document]", { hasText: "细胞生物学.md" }).waitFor();
    await ingest.locator("[data-input=web-search]").uncheck();
    await page.locator("[data-action=start-ingest]").click();
    const result = ingest.locator("[data-ingest-result]");
    await result.waitFor();
    assert.match(await result.innerText(), /已在「细胞生物学 学习计划」下创建 2 门课程、3 篇笔记、2 张闪卡（未联网）/);
    const planned = ai.requests.find((r) => r.path === "/api/v1/document/process");
    assert.equal(planned.body.enable_web_search, false);
    assert.match(planned.body.text, /细胞膜控制物质进出/);
    await h.screenshot("ingest-result");
    await page.locator("[data-action=open-ingested]").click();
    await page.locator("h1", { hasText: "📋 备考总纲与计划" }).waitFor();
    const project = (await callApi("initialize")).projects.find((p) => p.name === "细胞生物学 学习计划");
    assert.deepEqual(project.courses.map((c) => c.name), ["📋 备考总纲与计划", "基础概念", "综合应用"]);
    assert.deepEqual(project.courses[1].notes[0].tags, ["高", "重要性:高"]);

    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.dialogs, []);
  } finally {
    await h.close();
    await web.close();
    await ai.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});
