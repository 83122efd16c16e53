// A person without a mouse, in a small window: everything below goes through page.keyboard.
// Dialogs take the keyboard and give it back; every view passes the layout and accessibility
// checks on the way.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { SMALL_WINDOW } from "../checks.mjs";

// Presses Tab (Shift+Tab with `back`) until the focused element matches `selector`; a control
// the keyboard cannot reach fails the journey.
async function tabTo(page, selector, { back = false, limit = 60 } = {}) {
  for (let press = 0; press <= limit; press++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  assert.fail(`the keyboard never reached ${selector}`);
}
const focusIs = (page, selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);
async function expectFocus(page, selector, why) {
  await page.waitForFunction((s) => document.activeElement?.matches(s) ?? false, selector, { timeout: 5000 }).catch(() => undefined);
  assert.equal(await focusIs(page, selector), true, `${why}: focus should be on ${selector}`);
}
// The course tab bar is one stop for Tab; the arrows move along it.
async function openTab(page, id) {
  await tabTo(page, ".course-tabs .tab.active", { back: true });
  for (let step = 0; step < 7 && !(await focusIs(page, `[data-tab="${id}"]`)); step++) await page.keyboard.press("ArrowRight");
  await expectFocus(page, `[data-tab="${id}"][aria-selected=true]`, `the ${id} tab`);
}

test("keyboard only: a project, a course, a note, a card, a task, a term and a three-level mind map", async () => {
  const h = await startApp({ viewport: SMALL_WINDOW });
  const { page, callApi } = h;
  const keys = page.keyboard;
  try {
    await page.getByText("还没有项目，先新建一个吧。").waitFor();
    await expectFocus(page, 'input[aria-label="新项目名称"]', "a first start");
    await keys.type("毕业设计");
    await keys.press("Enter");
    await page.locator('[data-project="毕业设计"]').waitFor();

    // The course dialog: focus in its field, Tab cycles inside, Escape cancels and gives the
    // keyboard back to the button that opened it.
    const opener = 'button[aria-label="在毕业设计中新建课程"]';
    await tabTo(page, opener);
    await keys.press("Enter");
    await expectFocus(page, ".modal input", "an opened dialog");
    for (let press = 0; press < 4; press++) {
      await keys.press("Tab");
      assert.equal(await focusIs(page, ".modal *"), true, "Tab stays inside the dialog");
    }
    await keys.press("Shift+Tab");
    assert.equal(await focusIs(page, ".modal *"), true, "Shift+Tab stays inside the dialog");
    await h.screenshot("keyboard-dialog");
    await keys.press("Escape");
    await page.locator(".modal").waitFor({ state: "detached" });
    await expectFocus(page, opener, "a cancelled dialog");

    await keys.press("Enter");
    await expectFocus(page, ".modal input", "the dialog opened again");
    await keys.type("数据结构");
    await keys.press("Enter");
    await page.locator("h1", { hasText: "数据结构" }).waitFor();
    assert.equal(await page.locator('input[aria-label="新项目名称"]').inputValue(), "", "typing went into the dialog, not behind it");
    await expectFocus(page, '[data-tab="files"]', "a new course");
    await h.screenshot("keyboard-files");

    await openTab(page, "notes");
    await tabTo(page, "[data-action=new-note]");
    await keys.press("Enter");
    await tabTo(page, 'input[aria-label="笔记标题"]');
    await keys.type("链表");
    await tabTo(page, 'textarea[aria-label="笔记内容（Markdown）"]');
    await keys.type("## 链表\n\n**单链表**与双链表");
    await keys.press("Control+s");
    await page.locator('[data-note="链表"]').waitFor();
    await h.screenshot("keyboard-notes");

    await openTab(page, "flashcards");
    await tabTo(page, 'input[aria-label="卡片正面（问题）"]');
    await keys.type("什么是栈？");
    await keys.press("Tab");
    await keys.type("后进先出的线性表");
    await tabTo(page, "button[type=submit]");
    await keys.press("Enter");
    await page.locator('[data-card="什么是栈？"]').waitFor();
    await h.screenshot("keyboard-flashcards");

    await openTab(page, "tasks");
    await tabTo(page, 'input[aria-label="任务名称"]');
    await keys.type("实现双向链表");
    await keys.press("Enter");
    await page.locator('[data-task="实现双向链表"]').waitFor();
    await h.screenshot("keyboard-tasks");

    await openTab(page, "glossary");
    await tabTo(page, 'input[aria-label="术语名称"]');
    await keys.type("队列");
    await tabTo(page, 'textarea[aria-label="术语释义"]');
    await keys.type("先进先出的线性表");
    await tabTo(page, "button[type=submit]", { back: true });
    await keys.press("Enter");
    await page.locator('[data-term="队列"]').waitFor();
    await h.screenshot("keyboard-glossary");

    // Mind map: a root from the toolbar, then Tab on the drawing adds a child of the selected
    // node; what is typed lands in the dialog each time, and focus comes back to the drawing.
    await openTab(page, "mindmap");
    await tabTo(page, "[data-action=add-root]");
    await keys.press("Enter");
    await expectFocus(page, ".modal input", "the root dialog");
    await keys.type("线性表");
    await keys.press("Enter");
    await page.locator('[data-node="线性表"]').waitFor();
    await tabTo(page, "[data-graph]");
    for (const title of ["链式存储", "单链表"]) {
      await keys.press("Tab");
      await expectFocus(page, ".modal input", `the dialog for ${title}`);
      await keys.type(title);
      await keys.press("Enter");
      await page.locator(`[data-node="${title}"]`).waitFor();
      await expectFocus(page, "[data-graph]", `after adding ${title}`);
    }
    // Escape drops the selection, and then Tab leaves the drawing.
    await keys.press("Escape");
    await keys.press("Tab");
    assert.equal(await focusIs(page, "[data-graph]"), false, "Tab leaves the drawing once nothing is selected");
    assert.equal(await page.locator(".modal").count(), 0);
    await h.screenshot("keyboard-mindmap");

    await openTab(page, "chat");
    await h.screenshot("keyboard-chat");

    const state = await callApi("initialize");
    assert.equal(state.ok, true);
    assert.deepEqual(state.projects.map((p) => [p.name, p.courses.map((c) => c.name)]), [["毕业设计", ["数据结构"]]]);
    const course = state.projects[0].courses[0];
    assert.deepEqual(course.notes.map((n) => [n.title, n.body]), [["链表", "## 链表\n\n**单链表**与双链表"]]);
    assert.deepEqual(course.flashcards.map((c) => [c.front, c.back]), [["什么是栈？", "后进先出的线性表"]]);
    assert.deepEqual(course.tasks.map((t) => t.title), ["实现双向链表"]);
    assert.deepEqual(course.glossary.map((t) => [t.term, t.definition]), [["队列", "先进先出的线性表"]]);
    const byTitle = (title) => course.mind_map.find((n) => n.title === title);
    assert.equal(course.mind_map.length, 3);
    assert.equal(byTitle("线性表").parent_id, null);
    assert.equal(byTitle("链式存储").parent_id, byTitle("线性表").id);
    assert.equal(byTitle("单链表").parent_id, byTitle("链式存储").id);

    // The other sections, reached through the navigation rail's arrow keys.
    await tabTo(page, '.nav-item[data-section="workspace"]', { back: true });
    for (const section of ["search", "favorites", "sessions", "basket", "wizard", "ai", "settings", "overview"]) {
      await keys.press("ArrowDown");
      await expectFocus(page, `.nav-item[data-section="${section}"][aria-current=page]`, `the ${section} section`);
      await h.screenshot(`keyboard-${section}`);
    }

    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.dialogs, []);
  } finally {
    await h.close();
  }
});
