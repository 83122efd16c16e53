// The page's frame in a real browser: it loads under its policy, starts through the API,
// creates a project and a course by keyboard and mouse, follows the dark preference, and
// keeps a served page away from the token.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";

test("the page starts, creates a project and a course, and is keyboard reachable", async () => {
  const app = await startApp();
  try {
    const { page } = app;
    const response = await page.request.get(app.url.split("#")[0]);
    const policy = response.headers()["content-security-policy"] ?? "";
    assert.match(policy, /script-src 'self'/);
    assert.match(policy, /frame-ancestors 'none'/);
    assert.doesNotMatch(await response.text(), /token/i, "the served page must not carry the token");
    assert.equal(new URL(page.url()).hash, "", "the token leaves the address bar");

    await page.getByText("还没有项目，先新建一个吧。").waitFor();
    await app.screenshot("shell-empty");
    // The first start says what the program does and leads to the project form.
    const welcome = page.locator("[data-first-start]");
    assert.match(await welcome.innerText(), /欢迎使用 Mirandel/);
    await welcome.locator("[data-action=first-project]").click();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "新项目名称");

    // The name field has the keyboard on a first start.
    await page.keyboard.type("毕业论文");
    await page.keyboard.press("Enter");
    await page.locator('[data-project="毕业论文"]').waitFor();

    page.once("dialog", () => assert.fail("no native dialog expected"));
    await page.getByRole("button", { name: "在毕业论文中新建课程" }).click();
    await page.getByRole("dialog").locator("input").fill("文献综述");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "文献综述" }).waitFor();
    // With a course open, a 1280 px window folds the project panel into a rail; its button
    // lays the panel over the course and Escape folds it again.
    await page.locator('[data-course="文献综述"]').waitFor({ state: "hidden" });
    await page.getByRole("button", { name: "展开项目与课程" }).click();
    await page.locator('[data-course="文献综述"]').waitFor();
    await page.keyboard.press("Escape");
    await page.locator('[data-course="文献综述"]').waitFor({ state: "hidden" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "展开项目与课程");

    const state = await app.callApi("initialize");
    assert.equal(state.ok, true);
    assert.deepEqual(
      state.projects.map((p) => [p.name, p.courses.map((c) => c.name)]),
      [["毕业论文", ["文献综述"]]],
    );

    // The navigation rail answers the arrow keys.
    await page.locator('.nav-item[data-section="workspace"]').focus();
    await page.keyboard.press("ArrowDown");
    const focused = await page.evaluate(() => document.activeElement?.getAttribute("data-section"));
    assert.equal(focused, "search");
    await page.locator('.nav-item[data-section="workspace"]').click();

    // A failed call shows the system's own message.
    await page.getByRole("button", { name: "展开项目与课程" }).click();
    await page.locator('input[aria-label="新项目名称"]').fill("   ");
    await page.getByRole("button", { name: "新建项目" }).click();
    await page.locator(".notice.error").first().waitFor();
    await app.screenshot("shell-workspace");

    await page.emulateMedia({ colorScheme: "dark" });
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, "rgb(15, 21, 33)");
    await app.screenshot("shell-dark");
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});
