// The course chat against a fake AI service: a question answered piece by piece with a
// citation of the course's note, an answer drawn from chosen material only, a slow answer
// stopped half way, and the conversation back after a reload with the stopped answer still
// marked — checked on the page and in what the native side stores.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { startFakeAi } from "../fake_ai.mjs";

async function until(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Every text the live answer showed, in order, recorded as the page changes it.
async function recordStreaming(page) {
  await page.evaluate(() => {
    window.__seen = [];
    const observer = new MutationObserver(() => {
      const live = document.querySelector("[data-streaming] .markdown");
      const text = live ? live.textContent : null;
      if (text && window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text);
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__stopRecording = () => observer.disconnect();
  });
}
async function recorded(page) {
  return page.evaluate(() => {
    window.__stopRecording();
    return window.__seen;
  });
}

const answers = (page) => page.locator('[data-role="assistant"]:not([data-streaming])');

async function ask(page, text) {
  const box = page.getByLabel("输入问题");
  await box.fill(text);
  await box.press("Enter");
}

test("course chat: streamed answers with citations, chosen material, stopping, the saved conversation", async () => {
  const fake = await startFakeAi();
  const h = await startApp({ env: fake.env, prepare: fake.prepare });
  const { page, callApi } = h;
  try {
    await page.getByLabel("新项目名称").fill("期末复习");
    await page.getByRole("button", { name: "新建项目" }).click();
    await page.getByRole("button", { name: "在期末复习中新建课程" }).click();
    await page.locator(".modal input").fill("操作系统");
    await page.locator(".modal input").press("Enter");
    await page.locator("h1", { hasText: "操作系统" }).waitFor();

    await page.locator('[data-tab="notes"]').click();
    await page.locator("[data-action=new-note]").click();
    await page.getByLabel("笔记标题").fill("调度算法");
    await page.getByLabel("笔记内容（Markdown）").fill("时间片轮转：每个进程轮流使用处理器，用完时间片就排到队尾。");
    await page.locator("[data-action=save-note]").click();
    await page.locator('[data-note="调度算法"]').waitFor();

    const state = await callApi("initialize");
    const projectId = state.projects[0].id;
    const courseId = state.projects[0].courses[0].id;

    // First question: the answer grows piece by piece, then cites the note.
    await page.locator('[data-tab="chat"]').click();
    await page.getByText("向 AI 提问").waitFor();
    await recordStreaming(page);
    await ask(page, "时间片轮转 是什么？");
    assert.equal(await page.getByLabel("输入问题").inputValue(), "", "Enter sends and empties the box");
    await answers(page).first().waitFor();
    const seen = await recorded(page);
    assert.ok(seen.length >= 3, `the answer should appear in pieces, saw ${JSON.stringify(seen)}`);
    // Markdown marks show as typed until they close, so order is checked on the bare text.
    const bare = seen.map((text) => text.replace(/\*/g, "").trim());
    for (let i = 1; i < bare.length; i++) assert.ok(bare[i].startsWith(bare[i - 1]), `pieces arrive in order: ${JSON.stringify(seen)}`);

    const first = answers(page).first();
    assert.equal(await page.locator("[data-hint]").count(), 0, "the note matches the question: no hint");
    assert.match(await first.locator(".markdown").innerText(), /根据《调度算法》，时间片轮转让每个进程轮流使用处理器 \[S1\]/);
    assert.equal(await first.locator(".markdown strong").innerText(), "时间片轮转", "the answer is rendered as Markdown");
    const chip = first.locator('[data-citation="S1"]');
    assert.match(await chip.innerText(), /调度算法/);
    await chip.click();
    const excerpt = first.locator("[data-excerpt]");
    assert.match(await excerpt.innerText(), /用完时间片就排到队尾/);
    assert.equal(await excerpt.locator(".markdown").count(), 0, "an excerpt shows as plain text");
    await until(
      () =>
        excerpt.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const log = el.closest(".chat-log").getBoundingClientRect();
          return box.top >= log.top - 1 && box.bottom <= log.bottom + 1;
        }),
      "the excerpt to scroll into view",
    );
    await h.screenshot("chat-answer");

    // The answer kept as a course note, titled by its question.
    await first.locator("[data-action=answer-to-note]").click();
    const kept = await until(async () => {
      const course = (await callApi("initialize")).projects[0].courses[0];
      return course.notes.find((n) => n.title === "AI 回答：时间片轮转 是什么？");
    }, "the answer to be kept as a note");
    assert.equal(kept.type, "ai_answer");
    assert.match(kept.body, /^> 时间片轮转 是什么？\n\n根据《调度算法》[\s\S]*\n- \[S1\] 调度算法 · 课程笔记$/);

    let saved = await until(async () => {
      const answer = await callApi("get_course_chat", projectId, courseId);
      return answer.messages?.length === 2 ? answer : null;
    }, "the first answer to be saved");
    assert.deepEqual(saved.messages.map((m) => m.role), ["user", "assistant"]);
    assert.deepEqual(saved.messages[1].citations, ["S1"]);
    assert.equal(saved.messages[1].sources[0].title, "调度算法");

    // Shift+Enter is a new line, not a question.
    const box = page.getByLabel("输入问题");
    await box.fill("第一行");
    await box.press("Shift+Enter");
    await box.type("第二行");
    assert.equal(await box.inputValue(), "第一行\n第二行");
    assert.equal(await answers(page).count(), 1);

    // Chosen material only: the note is picked from the checklist and reaches the service.
    await page.locator('[data-scope="selected"]').check();
    const pick = page.locator('[data-source="调度算法"] input[type=checkbox]');
    await pick.check();
    await h.screenshot("chat-selected-scope");
    await box.fill("再解释一下队尾是什么意思");
    await page.locator("[data-action=send-chat]").click();
    await until(async () => (await answers(page).count()) === 2, "the second answer");
    const second = fake.requests.filter((r) => r.path === "/api/v1/chat/stream")[1].body;
    assert.match(second.course_context, /标题：调度算法/);
    assert.deepEqual(
      second.history.map((m) => m.role),
      ["user", "assistant"],
      "the earlier turn travels as history",
    );
    await page.locator('[data-scope="course"]').check();

    // A slow answer is stopped half way: what arrived stays, nothing more comes.
    await ask(page, "请慢慢讲一遍");
    const stop = page.locator("[data-action=stop-chat]");
    await stop.waitFor();
    await page.locator("[data-streaming] .markdown", { hasText: "第2段" }).waitFor();
    assert.equal(await page.locator("[data-action=send-chat]").count(), 0, "one answer at a time");

    // Meanwhile another tab asks about another course. Every tab hears every push; this page
    // shows only the pieces of its own request.
    const otherCourse = (await callApi("create_course", projectId, "编译原理")).projects[0].courses.find(
      (course) => course.name === "编译原理",
    );
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const events = new EventSource(`/api/events?token=${sessionStorage.getItem("mirandel-token")}`);
          window.__otherDone = new Promise((done) =>
            events.addEventListener("push", (event) => {
              const push = JSON.parse(event.data);
              if (push.name === "dshStreamDone" && push.payload.request_id === "other-tab") {
                events.close();
                done(push.payload.text);
              }
            }),
          );
          events.addEventListener("open", resolve);
        }),
    );
    const other = await callApi("course_ai_chat_stream", projectId, otherCourse.id, "什么是语法分析", null, null, "course", null, "other-tab");
    assert.equal(other.ok, true, JSON.stringify(other));
    const otherText = await page.evaluate(() => window.__otherDone);
    assert.match(otherText, /没有找到相关内容/);
    // A later piece of this page's own answer shows the other answer's pushes were handled too.
    const shownBefore = await page.locator("[data-streaming] .markdown").innerText();
    await until(async () => (await page.locator("[data-streaming] .markdown").innerText()) !== shownBefore, "a further piece");
    assert.doesNotMatch(await page.locator("[data-streaming] .markdown").innerText(), /没有找到/);
    await stop.click();
    const stopped = page.locator('[data-ended="stopped"]');
    await stopped.waitFor();
    await page.locator("[data-action=send-chat]").waitFor();
    const partial = await stopped.locator(".markdown").innerText();
    assert.match(partial, /^第1段。第2段。/);
    assert.match(partial, /^(第\d+段。)+$/, "only this page's own pieces");
    await until(() => fake.streamsClosedEarly() >= 1, "the native side to drop the stopped stream");
    assert.equal(await stopped.locator(".markdown").innerText(), partial);
    assert.equal(await page.locator("[data-streaming]").count(), 0);
    // Nothing in the course mentions the question's words: the answer says so.
    assert.match(await page.locator("[data-hint]").innerText(), /没有找到与问题直接相关的课程资料/);
    await h.screenshot("chat-stopped");

    saved = await until(async () => {
      const answer = await callApi("get_course_chat", projectId, courseId);
      return answer.messages?.length === 6 ? answer : null;
    }, "the stopped answer to be saved");
    assert.equal(saved.messages[5].text, partial);
    assert.equal(saved.messages[5].status, "stopped");

    // Reload: the conversation comes back with its citation.
    await page.reload();
    await page.waitForSelector(".rail");
    // The course stays open, so at 1280 px the project panel is folded into its rail.
    await page.getByRole("button", { name: "展开项目与课程" }).click();
    await page.locator('[data-course="操作系统"] button').first().click();
    await page.locator('[data-tab="chat"]').click();
    await until(async () => (await answers(page).count()) === 3, "the saved answers after reload");
    assert.equal(await page.locator('[data-role="user"]').count(), 3);
    const again = answers(page).first().locator('[data-citation="S1"]');
    assert.match(await again.innerText(), /调度算法/);
    await again.click();
    assert.match(await answers(page).first().locator("[data-excerpt]").innerText(), /用完时间片就排到队尾/);
    // The stopped answer is still marked, with the part that had arrived.
    const stoppedAgain = page.locator('[data-ended="stopped"]');
    assert.equal(await stoppedAgain.count(), 1);
    assert.equal(await stoppedAgain.locator(".markdown").innerText(), partial);
    assert.equal(await stoppedAgain.locator(".badge").innerText(), "已停止生成");
    await h.screenshot("chat-reloaded");

    // A new chat empties the conversation, here and in what is stored.
    await page.locator("[data-action=new-chat]").click();
    await page.locator(".modal button[type=submit]").click();
    await page.getByText("向 AI 提问").waitFor();
    saved = await callApi("get_course_chat", projectId, courseId);
    assert.deepEqual(saved.messages, []);

    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.dialogs, []);
  } finally {
    await h.close();
    await fake.close();
  }
});
