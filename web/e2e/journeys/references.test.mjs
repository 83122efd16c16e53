// References out: a project's saved papers leave as a BibTeX, RIS and CSL-JSON download, and
// favorites are copied as formatted GB/T 7714 and APA references.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startApp } from "../harness.mjs";

const PAPERS = [
  {
    title: "蓝田生物群：一个认识多细胞生物起源和早期演化的新窗口",
    authors: "袁训来, 陈哲, 肖书海, 万斌",
    journal: "科学通报",
    year: "2012",
    doi: "10.1360/972012-1146",
    abstract: "摘要",
    source: "Crossref",
  },
  {
    title: "Shaking without quaking",
    authors: "Hiroo Kanamori",
    journal: "Science",
    year: "1998",
    doi: "10.1126/science.279.5359.2063",
    detail_url: "https://doi.org/10.1126/science.279.5359.2063",
    abstract: "Abstract",
    source: "Crossref",
  },
];

async function downloadOf(page, scope, format) {
  const [download] = await Promise.all([page.waitForEvent("download"), scope.locator(`[data-export=${format}]`).click()]);
  return { name: download.suggestedFilename(), text: readFileSync(await download.path(), "utf8") };
}

test("References: saved papers exported as files, favorites copied as formatted references", async () => {
  const h = await startApp({ viewport: { width: 1024, height: 700 } });
  const { page, callApi, context } = h;
  try {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const projectId = (await callApi("create_project", "古生物")).projects[0].id;
    for (const paper of PAPERS) {
      assert.equal((await callApi("add_paper_to_workspace", paper, projectId)).ok, true);
      assert.equal((await callApi("toggle_favorite", paper)).saved, true);
    }
    await page.reload();
    await page.waitForSelector(".rail");

    await page.locator('[data-row="saved-paper"]').first().waitFor();
    const papers = page.locator(".project-papers");
    await papers.locator("[data-action=references]").click();
    await h.screenshot("references-menu");
    const bib = await downloadOf(page, papers, "bibtex");
    assert.equal(bib.name, "古生物-论文.bib");
    assert.match(bib.text, /@article\{Kanamori1998Shaking,/);
    assert.match(bib.text, /title = \{蓝田生物群：一个认识多细胞生物起源和早期演化的新窗口\}/);
    assert.match(bib.text, /doi = \{10\.1126\/science\.279\.5359\.2063\}/);

    await papers.locator("[data-action=references]").click();
    const ris = await downloadOf(page, papers, "ris");
    assert.equal(ris.name, "古生物-论文.ris");
    assert.equal(ris.text.match(/^TY {2}- /gm).length, 2);
    assert.match(ris.text, /^AU {2}- 袁训来/m);

    await papers.locator("[data-action=references]").click();
    const csl = JSON.parse((await downloadOf(page, papers, "csl-json")).text);
    assert.deepEqual(csl.map((item) => item.DOI), ["10.1360/972012-1146", "10.1126/science.279.5359.2063"]);

    await page.locator('[data-section="favorites"]').click();
    const favorites = page.locator(".favorites-view");
    await favorites.locator("[data-action=references]").click();
    await favorites.locator("[data-copy=gb-t-7714]").click();
    await page.locator(".notice", { hasText: "已复制 2 条参考文献" }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const lines = copied.split("\n");
    assert.equal(lines.length, 2);
    assert.ok(lines.includes("[1] KANAMORI H. Shaking without quaking[J]. Science, 1998. DOI:10.1126/science.279.5359.2063."), copied);

    await favorites.locator("[data-action=references]").click();
    await favorites.locator("[data-copy=apa]").click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("Kanamori, H. (1998)."));

    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
  }
});
