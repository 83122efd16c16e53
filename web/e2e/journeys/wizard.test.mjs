// The AI project wizard end to end: a brief becomes a blueprint, the blueprint is edited and
// revised for a reason, the execution runs its searches against the fake scholarly services
// with stage and percentage shown, and the new project opens in the workspace; the run is in
// the history, which can be cleared after a confirmation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { startFakeAi } from "../fake_ai.mjs";
import { startFakeScholar } from "../fake_scholar.mjs";

test("Project wizard: brief, blueprint, revision, execution, new project, history", async () => {
  const ai = await startFakeAi();
  const scholar = await startFakeScholar();
  // Open-access checks go to the fake too (it knows none), never to the real service.
  const env = { ...scholar.env, ...ai.env, MIRANDEL_UNPAYWALL_URL: scholar.url };
  const h = await startApp({ env, prepare: ai.prepare });
  const { page, screenshot } = h;
  try {
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.locator('[data-section="wizard"]').click();
    await page.getByText("还没有通过向导创建的项目。").waitFor();

    await page.locator("[data-input=project_name]").fill("图学习");
    await page.locator("[data-input=purpose]").fill("deep learning protein structure");
    await page.locator("[data-input=goals]").fill("读懂综述\n复现一个模型");
    await page.locator("[data-action=design]").click();
    await page.locator('[data-role=job][data-status=completed]').waitFor();
    assert.equal(await page.locator("[data-input=blueprint-title]").inputValue(), "图学习学习计划");
    // The AI's text is rendered as markdown, never as markup.
    await page.locator(".blueprint-summary strong", { hasText: "图学习" }).waitFor();
    const sentBrief = ai.requests.find((r) => r.path === "/api/v1/project/blueprint").body;
    assert.deepEqual(sentBrief.goals, ["读懂综述", "复现一个模型"]);
    assert.deepEqual(sentBrief.languages, ["中文", "English"]);
    await screenshot("wizard-blueprint");

    // Edits to the fields go into the blueprint that is revised and carried out.
    await page.locator("[data-input=blueprint-title]").fill("蛋白质结构学习");
    await page.locator("[data-input=blueprint-title]").press("Tab");
    await page.locator("[data-input=blueprint-plan]").fill("deep learning protein | 图论基础");
    await page.locator("[data-input=blueprint-plan]").press("Tab");
    await page.locator("[data-input=reason]").fill("课程少一些");
    await page.locator("[data-action=revise]").click();
    await page.locator(".blueprint-summary", { hasText: "已按“课程少一些”修订。" }).waitFor();
    const revised = ai.requests.find((r) => r.path === "/api/v1/project/blueprint/revise").body;
    assert.equal(revised.reason, "课程少一些");
    assert.equal(revised.blueprint.title, "蛋白质结构学习");
    assert.equal(await page.locator("[data-input=blueprint-courses]").inputValue(), "图论基础");

    await page.locator("[data-action=execute]").click();
    await page.locator("[data-role=stage]").waitFor();
    await page.locator('[data-role=job][data-status=completed]').waitFor({ timeout: 60000 });
    assert.equal((await page.locator("[data-role=progress]").innerText()).trim(), "100%");
    assert.match(await page.locator("[data-role=job-message]").innerText(), /已创建「蛋白质结构学习」，包含 \d+ 篇论文/);
    await page.locator("[data-role=result-summary]", { hasText: "蛋白质结构学习" }).waitFor();
    assert.ok(ai.requests.some((r) => r.path === "/api/v1/project/materials"));
    await page.locator("[data-role=run]", { hasText: "蛋白质结构学习" }).waitFor();
    await screenshot("wizard-result");

    await page.locator("[data-action=open-project]").click();
    // At this width the project list folds into a rail: look for what is shown.
    await page.locator("text=蛋白质结构学习 >> visible=true").first().waitFor();
    await page.locator("text=图论基础 >> visible=true").first().waitFor();
    await screenshot("wizard-project");

    await page.locator('[data-section="wizard"]').click();
    await page.locator("[data-role=run]").first().waitFor();
    await page.locator("[data-action=clear-history]").click();
    await page.locator("[data-action=dialog-ok]").click();
    await page.getByText("还没有通过向导创建的项目。").waitFor();
  } finally {
    await h.close();
    await scholar.close();
    await ai.close();
  }
});
