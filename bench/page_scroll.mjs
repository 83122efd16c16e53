// Benchmark: a course with 10 000 notes and 10 000 flashcards, opened and scrolled in
// Chromium through `mirandel-cli serve`. Reports the time to the first drawn course, the
// time to open each list, and the longest frame while scrolling each list, next to the
// longest frame of the same scroll over a short list in the same run (the floor of this
// machine and browser). Goal: no frame longer than 100 ms.
//
//   cd web && node ../bench/page_scroll.mjs [COUNT]
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchBrowser, startServe } from "../web/e2e/harness.mjs";

const COUNT = Number(process.argv[2] ?? 10000);
const STAMP = "2026-01-05T09:00:00+00:00";

function workspace(count) {
  const notes = [];
  const cards = [];
  for (let i = 0; i < count; i++) {
    notes.push({
      id: `n${i.toString(16).padStart(31, "0")}`,
      type: "manual",
      title: `笔记 ${i}：调度算法与内存管理`,
      body: `## 第 ${i} 篇\n\n时间片轮转、优先级调度与页面置换算法的比较。`.repeat(3),
      source: null,
      tags: i % 3 ? ["考试"] : ["重点", "考试"],
      created_at: STAMP,
      updated_at: STAMP,
    });
    cards.push({
      id: `f${i.toString(16).padStart(31, "0")}`,
      front: `问题 ${i}：什么是进程？`,
      back: `答案 ${i}：程序的一次执行过程。`,
      status: "learning",
      box: 1 + (i % 5),
      due_date: "2026-01-05",
      review_history: [],
      created_at: STAMP,
      updated_at: STAMP,
    });
  }
  const course = (id, name, n) => ({
    id,
    name,
    created_at: STAMP,
    updated_at: STAMP,
    files: [],
    notes: notes.slice(0, n),
    mind_map: [],
    chat_messages: [],
    flashcards: cards.slice(0, n),
    tasks: [],
    glossary: [],
  });
  return [
    {
      id: "p0000000000000000000000000000001",
      name: "性能测试",
      created_at: STAMP,
      updated_at: STAMP,
      // The big course comes first, so it is what the page opens on.
      courses: [course("c0000000000000000000000000000001", "大课程", count), course("c0000000000000000000000000000002", "小课程", 30)],
      papers: [],
      research_tasks: [],
      evidence: [],
    },
  ];
}

// Scrolls the list from top to bottom in steps, one step per frame, and returns the longest
// gap between two frames (ms).
async function longestFrameWhileScrolling(page, selector) {
  return page.evaluate(async (sel) => {
    const list = document.querySelector(sel);
    if (!list) throw new Error(`no list ${sel}`);
    const frames = [];
    let last = performance.now();
    const step = Math.max(200, Math.floor(list.scrollHeight / 240));
    await new Promise((resolve) => {
      const tick = (now) => {
        frames.push(now - last);
        last = now;
        if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1 || frames.length > 400) {
          resolve();
          return;
        }
        list.scrollTop += step;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    return { longest: Math.max(...frames.slice(1)), frames: frames.length };
  }, selector);
}

async function openTab(page, tab, selector) {
  const started = Date.now();
  await page.locator(`.course-tabs [data-tab="${tab}"]`).click();
  await page.locator(`${selector} .virtual-row`).first().waitFor();
  return Date.now() - started;
}

async function measureCourse(page, courseName) {
  await page.locator(`[data-course="${courseName}"] button`).first().click();
  await page.getByRole("heading", { name: courseName }).waitFor();
  const notesOpen = await openTab(page, "notes", ".note-list");
  const notes = await longestFrameWhileScrolling(page, ".note-list");
  const cardsOpen = await openTab(page, "flashcards", ".card-list");
  const cards = await longestFrameWhileScrolling(page, ".card-list");
  await page.locator('.course-tabs [data-tab="files"]').click();
  return { notesOpen, notes, cardsOpen, cards };
}

const serve = await startServe({
  prepare: (folder) => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, "workspace.json"), JSON.stringify(workspace(COUNT), null, 2));
  },
});
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const started = Date.now();
  await page.goto(serve.url);
  await page.getByRole("heading", { name: "大课程" }).waitFor();
  const firstRender = Date.now() - started;

  const big = await measureCourse(page, "大课程");
  const small = await measureCourse(page, "小课程");
  const floor = Math.max(small.notes.longest, small.cards.longest);
  const worst = Math.max(big.notes.longest, big.cards.longest);
  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`course with ${COUNT} notes and ${COUNT} flashcards`);
  console.log(`  first render of the course:   ${firstRender} ms`);
  console.log(`  notes list opens:             ${big.notesOpen} ms (30 notes: ${small.notesOpen} ms)`);
  console.log(`  flashcard list opens:         ${big.cardsOpen} ms (30 cards: ${small.cardsOpen} ms)`);
  console.log(`  longest frame, notes scroll:  ${ms(big.notes.longest)} over ${big.notes.frames} frames`);
  console.log(`  longest frame, cards scroll:  ${ms(big.cards.longest)} over ${big.cards.frames} frames`);
  console.log(`  longest frame, 30-item lists: ${ms(floor)} (floor of this machine)`);
  console.log(`  worst frame / floor: ${(worst / floor).toFixed(2)}x; goal ≤ 100 ms: ${worst <= 100 ? "met" : "MISSED"}`);
} finally {
  await browser.close();
  await serve.stop();
}
