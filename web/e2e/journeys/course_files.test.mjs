// Reading course files from the page: a PDF's text extracted with 解析 (mouse and keyboard), an
// image refused for its size, the AI sort of the unsorted files into folders (asked first,
// moved on disk, reported folder by folder) against a fake AI service; and a picture's text
// recognised by the real AI service, offline, started by the program itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startApp } from "../harness.mjs";
import { startFakeAi } from "../fake_ai.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
// Printed Chinese and English on two lines: 学习计划与知识导图 / Mirandel Study Notes 2025.
const PRINTED_PNG = path.join(repoRoot, "tests/backend_service/fixtures/printed_zh_en.png");
const MAX_IMAGE_BYTES = 15728640;

async function until(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A one-page PDF drawing `lines` in Helvetica (ASCII only), with a correct cross-reference table.
function pdfWith(lines) {
  const drawn = lines.map((line, n) => `BT /F1 14 Tf 40 ${160 - n * 24} Td (${line}) Tj ET`).join("\n");
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${drawn.length} >>\nstream\n${drawn}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = objects.map((body, n) => {
    const at = out.length;
    out += `${n + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function newCourse(page, project, course) {
  await page.getByLabel("新项目名称").fill(project);
  await page.getByRole("button", { name: "新建项目" }).click();
  await page.getByRole("button", { name: `在${project}中新建课程` }).click();
  await page.locator(".modal input").fill(course);
  await page.locator(".modal input").press("Enter");
  await page.locator("h1", { hasText: course }).waitFor();
}

async function addFiles(page, files) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.locator("[data-action=add-files]").click()]);
  await chooser.setFiles(files);
  for (const file of files) await page.locator(`[data-file="${path.basename(file)}"]`).waitFor();
}

async function storedCourse(callApi) {
  const answer = await callApi("initialize");
  assert.equal(answer.ok, true);
  return answer.projects[0].courses[0];
}

const row = (page, name) => page.locator(`[data-file="${name}"]`);

test("course files: parsing with the page, and the AI sort into folders", async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "mirandel-course-files-"));
  const fake = await startFakeAi();
  fake.classifyRules.push(["scheduling", "操作系统"], ["矩阵", "线性代数"]);
  const h = await startApp({ env: fake.env, prepare: fake.prepare });
  const { page, callApi } = h;
  try {
    await newCourse(page, "期末复习", "计算机基础");
    await page.getByLabel("新文件夹名称").fill("操作系统");
    await page.getByRole("button", { name: "新建文件夹" }).click();
    await page.locator('[data-folder="操作系统"]').waitFor();

    const pdf = path.join(scratch, "调度讲义.pdf");
    writeFileSync(pdf, pdfWith(["Round robin scheduling", "Each process gets a time slice"]));
    const notes = path.join(scratch, "矩阵笔记.txt");
    writeFileSync(notes, "矩阵乘法与行列式。\n");
    const misc = path.join(scratch, "杂项.txt");
    writeFileSync(misc, "食堂菜单\n");
    // One byte over the largest image sent for recognition: refused before anything is sent.
    const huge = path.join(scratch, "扫描件.png");
    writeFileSync(huge, Buffer.alloc(MAX_IMAGE_BYTES + 1));
    await addFiles(page, [pdf, notes, misc, huge]);

    // The PDF, parsed with the mouse: the row tells what was extracted and the button offers
    // to parse again; the stored record has its status and time.
    const pdfRow = row(page, "调度讲义.pdf");
    const pdfParse = pdfRow.locator("[data-action=parse]");
    assert.equal((await pdfParse.innerText()).trim(), "解析");
    assert.equal(await pdfParse.getAttribute("aria-label"), "解析调度讲义.pdf");
    await pdfParse.click();
    const pdfResult = pdfRow.locator("[data-parse-result]");
    await pdfResult.waitFor();
    assert.match(await pdfResult.innerText(), /本地文字提取完成：1 个位置，\d+ 字符/);
    assert.equal(await pdfResult.getAttribute("class"), "done");
    assert.equal((await pdfParse.innerText()).trim(), "重新解析");
    let stored = await storedCourse(callApi);
    const storedPdf = stored.files.find((f) => f.name === "调度讲义.pdf");
    assert.equal(storedPdf.ai_status, "文字已提取（尚未 AI 分类）");
    assert.ok(storedPdf.parsed_at, "the parse time is stored");
    const sidecar = path.join(h.dataDir, "KorvaneDesktop", "extractions", `${storedPdf.id}.json`);
    assert.match(readFileSync(sidecar, "utf8"), /Round robin scheduling/);

    // The text file, parsed from the keyboard; focus stays on its button through the busy state.
    const notesParse = row(page, "矩阵笔记.txt").locator("[data-action=parse]");
    await notesParse.focus();
    await page.keyboard.press("Enter");
    await row(page, "矩阵笔记.txt").locator("[data-parse-result]").waitFor();
    assert.match(await row(page, "矩阵笔记.txt").locator("[data-parse-result]").innerText(), /1 个位置，9 字符/);
    assert.equal(await notesParse.evaluate((el) => el === document.activeElement), true, "focus stays on the button");

    // The oversized image: refused in the native side's words, shown on its row; nothing sent.
    await row(page, "扫描件.png").locator("[data-action=parse]").click();
    const refused = row(page, "扫描件.png").locator("[data-parse-result]");
    await refused.waitFor();
    assert.match(await refused.innerText(), /图片过大（超过 15MB），请压缩后重试/);
    assert.equal(await refused.getAttribute("class"), "problem");
    assert.equal((await row(page, "扫描件.png").locator("[data-action=parse]").innerText()).trim(), "解析");
    assert.equal(fake.requests.some((r) => r.path === "/api/v1/knowledge/recognize-image"), false);
    await h.screenshot("course-files-parsed");

    // The AI sort asks first; cancelling sends nothing.
    const sortButton = page.locator("[data-action=ai-sort]");
    await sortButton.click();
    const dialog = page.locator(".modal");
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /“待分类”中 4 个文件/);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(fake.requests.some((r) => r.path === "/api/v1/knowledge/classify-files"), false);

    // Confirmed from the keyboard: two files go into folders (one made for the purpose), the
    // text without a matching topic stays, the unreadable image is left out of the request.
    await sortButton.focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await page.locator("[data-action=dialog-ok]").click();
    const outcome = page.locator("[data-sort-outcome]");
    await outcome.waitFor();
    assert.equal(
      (await outcome.locator("[data-sort-summary]").innerText()).trim(),
      "AI 整理完成：新建 1 个文件夹（线性代数），移动 2 个文件。",
    );
    assert.deepEqual(await outcome.locator("[data-moved]").allInnerTexts(), ["调度讲义.pdf → 操作系统", "矩阵笔记.txt → 线性代数"]);
    await page.locator('[data-folder="线性代数"] [data-file="矩阵笔记.txt"]').waitFor();
    await page.locator('[data-folder="操作系统"] [data-file="调度讲义.pdf"]').waitFor();
    await page.locator('[data-folder="待分类"] [data-file="杂项.txt"]').waitFor();
    const sent = fake.requests.find((r) => r.path === "/api/v1/knowledge/classify-files").body;
    assert.deepEqual(sent.files.map((f) => f.name).sort(), ["杂项.txt", "矩阵笔记.txt", "调度讲义.pdf"].sort());
    assert.deepEqual(sent.folders, ["操作系统"]);
    await h.screenshot("course-files-sorted");

    // The store and the disk agree with the page.
    stored = await storedCourse(callApi);
    const folderOf = (name) => stored.folders.find((f) => f.name === name);
    for (const [file, folder] of [
      ["调度讲义.pdf", "操作系统"],
      ["矩阵笔记.txt", "线性代数"],
    ]) {
      const record = stored.files.find((f) => f.name === file);
      assert.equal(record.folder_id, folderOf(folder).id, `${file} is in ${folder}`);
      assert.equal(path.dirname(record.path), folderOf(folder).path);
      assert.equal(existsSync(record.path), true);
    }
    assert.equal(stored.files.find((f) => f.name === "杂项.txt").folder_id ?? null, null);

    await page.locator("[data-action=close-sort-outcome]").click();
    await outcome.waitFor({ state: "detached" });
    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
    await fake.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});

test("a picture's text recognised by the program's own AI service, offline", async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "mirandel-course-files-"));
  // The service listens where this test says, so parallel runs never meet on the default port.
  const port = await freePort();
  const h = await startApp({ options: ["--start-backend"], env: { MIRANDEL_BACKEND_URL: `http://127.0.0.1:${port}` } });
  const { page, callApi } = h;
  try {
    await newCourse(page, "自习", "学习方法");
    const picture = path.join(scratch, "板书.png");
    writeFileSync(picture, readFileSync(PRINTED_PNG));
    await addFiles(page, [picture]);

    const pictureRow = row(page, "板书.png");
    await pictureRow.locator("[data-action=parse]").click();
    const result = pictureRow.locator("[data-parse-result]");
    await result.waitFor({ timeout: 60000 });
    assert.match(await result.innerText(), /图片识别完成：\d+ 个字符/);
    assert.equal(await result.getAttribute("class"), "done", await result.innerText());

    const stored = (await storedCourse(callApi)).files[0];
    assert.equal(stored.ai_status, "图片已识别");
    const extraction = JSON.parse(readFileSync(path.join(h.dataDir, "KorvaneDesktop", "extractions", `${stored.id}.json`), "utf8"));
    assert.equal(extraction.status, "已识别");
    assert.equal(extraction.sections[0].location, "图片文字");
    // Recognition may space the Chinese characters apart.
    const text = extraction.sections[0].text.replace(/\s+/g, "");
    assert.match(text, /学习计划/);
    assert.match(text, /StudyNotes/);
    await h.screenshot("course-files-recognised");
    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
    rmSync(scratch, { recursive: true, force: true });
  }
  // The service the program started ends with it.
  await until(
    () =>
      fetch(`http://127.0.0.1:${port}/health`).then(
        () => false,
        () => true,
      ),
    "the AI service to stop with the program",
    10000,
  );
});
