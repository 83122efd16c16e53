"use strict";
// Streams two course chat answers through the real bridge and pushes: the first to its end,
// the second stopped at its first piece. What arrived is saved as the course's transcript,
// where the test reads it.
const api = window.mirandel.api;
const events = [];
let onDone = null;
window.dshStreamChunk = (chunk) => events.push({ kind: "chunk", text: chunk.text, request_id: chunk.request_id });
window.dshStreamDone = (payload) => {
  events.push({ kind: "done", payload });
  if (onDone) onDone();
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  await api.initialize();
  const project = (await api.create_project("对话项目")).projects[0];
  const course = (await api.create_course(project.id, "操作系统")).projects[0].courses[0];
  await api.add_course_note(project.id, course.id, "调度", "时间片轮转 调度算法");

  const finished = new Promise((resolve) => (onDone = resolve));
  const first = await api.course_ai_chat_stream(project.id, course.id, "时间片轮转 是什么", null, null, "course", null, "first");
  await finished;
  const firstEvents = events.splice(0);

  const second = await api.course_ai_chat_stream(project.id, course.id, "再讲一遍", null, null, "course", null, "second");
  while (!events.some((e) => e.kind === "chunk")) await sleep(20);
  const stopped = await api.cancel_course_chat("second");
  const atStop = events.length;
  // The held piece comes 3 s after the first; nothing of it may reach the page.
  await sleep(4500);
  const secondEvents = events.splice(0);

  await api.save_course_chat(project.id, course.id, [
    { role: "user", text: "时间片轮转 是什么" },
    { role: "assistant", text: JSON.stringify({ started: first, events: firstEvents }) },
    { role: "user", text: "再讲一遍" },
    { role: "assistant", text: JSON.stringify({ started: second, stopped, atStop, events: secondEvents }) },
  ]);
  await api.initialize();
})();
