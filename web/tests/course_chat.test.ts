import { describe, expect, it } from "vitest";
import {
  answerMessage,
  answerNote,
  applyChunk,
  applyDone,
  applyStarted,
  groupSources,
  historyOf,
  idleStream,
  savedForm,
  startStream,
  stopStream,
  toMessages,
  type ChatMessage,
  type StartedAnswer,
  type StreamState,
} from "../src/views/course/chatStream";

const NOTE = { id: "S1", source_key: "note:n1", type: "note", title: "调度算法", location: "笔记", excerpt: "时间片轮转" };
const FILE = { id: "S2", source_key: "file:f1", type: "file", title: "进程.txt", location: "第 1 段", excerpt: "进程是…" };
const STATS = { files: 1, papers: 0, notes: 1, attachments: 0, characters: 40, used_sources: 2, skipped_sources: [], matched: true, scope: "course" };

// A piece as the native side pushes it.
const piece = (text: unknown, requestId: unknown = "r1") => ({ request_id: requestId, text });

function run(state: StreamState, events: [string, unknown][]): StreamState {
  for (const [kind, payload] of events) {
    if (kind === "chunk") state = applyChunk(state, payload);
    else if (kind === "done") state = applyDone(state, payload);
    else if (kind === "started") state = applyStarted(state, payload as StartedAnswer);
    else if (kind === "stop") state = stopStream(state);
  }
  return state;
}

describe("a streamed answer", () => {
  it.each([
    ["pieces in arrival order", [["chunk", piece("进程")], ["chunk", piece("调度")], ["chunk", piece("[S1]")]], "进程调度[S1]"],
    ["pieces before the call answers", [["chunk", piece("先")], ["started", { ok: true, request_id: "r1", sources: [NOTE] }], ["chunk", piece("后")]], "先后"],
    ["empty pieces change nothing", [["chunk", piece("甲")], ["chunk", piece("")], ["chunk", piece(null)], ["chunk", null], ["chunk", piece("乙")]], "甲乙"],
    // Another tab's answer, or a push that names no request, is heard but not shown.
    [
      "only pieces naming this request",
      [["chunk", piece("甲")], ["chunk", piece("外", "r9")], ["chunk", "无名"], ["chunk", { text: "无名" }], ["chunk", piece("外", 1)], ["chunk", piece("乙")]],
      "甲乙",
    ],
  ] as [string, [string, unknown][], string][])("appends %s", (_name, events, text) => {
    const state = run(startStream("r1"), events);
    expect(state.phase).toBe("streaming");
    expect(state.text).toBe(text);
  });

  it("takes sources and stats from the call's answer without losing streamed text", () => {
    const state = run(startStream("r1"), [["chunk", piece("甲")], ["started", { ok: true, request_id: "r1", sources: [NOTE, FILE], stats: STATS }]]);
    expect(state.text).toBe("甲");
    expect(state.sources.map((s) => s.id)).toEqual(["S1", "S2"]);
    expect(state.stats?.notes).toBe(1);
  });

  it("fails at once when the call refuses", () => {
    const state = run(startStream("r1"), [["started", { ok: false, message: "同时进行的 AI 对话过多，请稍后再试" }], ["chunk", piece("迟到")]]);
    expect(state.phase).toBe("failed");
    expect(state.text).toBe("同时进行的 AI 对话过多，请稍后再试");
  });

  it("replaces the text with the whole answer when done and keeps citations as ids", () => {
    const state = run(startStream("r1"), [
      ["chunk", piece("半截")],
      ["done", { ok: true, text: "完整回答 [S2]", request_id: "r1", sources: [NOTE, FILE], citations: [FILE], stats: { ...STATS, matched: false } }],
    ]);
    expect(state.phase).toBe("done");
    expect(state.text).toBe("完整回答 [S2]");
    expect(state.citations).toEqual(["S2"]);
    expect(state.stats?.matched).toBe(false);
    expect(answerMessage(state)).toEqual({ role: "assistant", text: "完整回答 [S2]", citations: ["S2"], sources: [FILE] });
  });

  it("ends as failed with the error text and no citations", () => {
    const state = run(startStream("r1"), [["chunk", piece("甲")], ["done", { ok: false, text: "AI 服务不可用", request_id: "r1", citations: [NOTE] }]]);
    expect(state.phase).toBe("failed");
    expect(state.text).toBe("AI 服务不可用");
    expect(state.citations).toEqual([]);
    expect(answerMessage(state).ended).toBe("failed");
  });

  it.each([
    ["a final answer of another request", [["done", { ok: true, text: "别人的", request_id: "r2", citations: [NOTE] }]], "streaming", "甲"],
    ["a final answer naming no request", [["done", { ok: true, text: "无名", citations: [NOTE] }]], "streaming", "甲"],
    ["anything once stopped", [["stop", null], ["chunk", piece("乙")], ["done", { ok: true, text: "全文", request_id: "r1" }]], "stopped", "甲"],
    ["pieces after the final answer", [["done", { ok: true, text: "全文", request_id: "r1" }], ["chunk", piece("多余")]], "done", "全文"],
    ["the call's answer after a stop", [["stop", null], ["started", { ok: false, message: "失败" }]], "stopped", "甲"],
  ] as [string, [string, unknown][], string, string][])("ignores %s", (_name, events, phase, text) => {
    const state = run(startStream("r1"), [["chunk", piece("甲")], ...events]);
    expect(state.phase).toBe(phase);
    expect(state.text).toBe(text);
  });

  it("ignores pushes when nothing is streaming", () => {
    const state = run(idleStream(), [["chunk", piece("甲", "")], ["done", { ok: true, text: "全文", request_id: "" }]]);
    expect(state).toEqual(idleStream());
  });

  it("marks a stopped answer and keeps what had arrived", () => {
    const state = run(startStream("r1"), [["chunk", piece("半截")], ["stop", null]]);
    expect(answerMessage(state)).toMatchObject({ text: "半截", ended: "stopped", citations: [] });
  });
});

describe("the transcript", () => {
  const conversation: ChatMessage[] = [
    { role: "user", text: "什么是调度？" },
    { role: "assistant", text: "见 [S1]", citations: ["S1"], sources: [NOTE] },
    { role: "user", text: "再问" },
    { role: "assistant", text: "服务不可用", ended: "failed" },
    { role: "user", text: "慢一点" },
    { role: "assistant", text: "半截", citations: [], sources: [], ended: "stopped" },
  ];

  it("saves citations as ids with their sources and how unfinished answers ended, but sends no failure as history", () => {
    expect(savedForm(conversation)).toEqual([
      { role: "user", text: "什么是调度？" },
      { role: "assistant", text: "见 [S1]", citations: ["S1"], sources: [NOTE] },
      { role: "user", text: "再问" },
      { role: "assistant", text: "服务不可用", citations: [], sources: [], status: "failed" },
      { role: "user", text: "慢一点" },
      { role: "assistant", text: "半截", citations: [], sources: [], status: "stopped" },
    ]);
    expect(historyOf(conversation).map((m) => m.text)).toEqual(["什么是调度？", "见 [S1]", "再问", "慢一点", "半截"]);
  });

  it("marks stopped and failed answers again after a reload", () => {
    const reloaded = toMessages(savedForm(conversation));
    expect(reloaded.map((m) => m.ended)).toEqual([undefined, undefined, undefined, "failed", undefined, "stopped"]);
    expect(toMessages([{ role: "assistant", text: "答", status: "done" }])).toEqual([
      { role: "assistant", text: "答", citations: [], sources: [] },
    ]);
  });

  it("reads a saved transcript back, citations given as ids or as sources", () => {
    const read = toMessages([
      { role: "user", text: "问" },
      { role: "assistant", text: "答 [S1]", citations: ["S1"], sources: [NOTE] },
      { role: "assistant", text: "旧答 [S2]", citations: [FILE] },
      { role: "system", text: "忽略" },
      { role: "assistant", text: "   " },
      null,
    ]);
    expect(read).toEqual([
      { role: "user", text: "问" },
      { role: "assistant", text: "答 [S1]", citations: ["S1"], sources: [NOTE] },
      { role: "assistant", text: "旧答 [S2]", citations: ["S2"], sources: [FILE] },
    ]);
  });
});

describe("the material to pick from", () => {
  const source = (source_key: string, title: string, location: string, type = "file") => ({
    id: "",
    source_key,
    type,
    title,
    location,
    excerpt: "",
  });
  it("folds a file's sections and their pieces under the file, one entry per note", () => {
    const groups = groupSources([
      source("file:f1:0", "讲义.pdf", "第 1 页"),
      source("file:f1:0#part2", "讲义.pdf", "第 1 页 · 片段 2"),
      source("file:f1:1", "讲义.pdf", "第 2 页"),
      source("note:n1", "调度算法", "笔记", "note"),
      source("note:n1#part2", "调度算法", "笔记 · 片段 2", "note"),
      source("file:f2:0", "讲义.pdf", "第 1 页"),
    ]);
    expect(groups.map((g) => [g.key, g.title, g.sections.map((s) => [s.source_key, s.location])])).toEqual([
      ["file:f1", "讲义.pdf", [["file:f1:0", "第 1 页"], ["file:f1:1", "第 2 页"]]],
      ["note:n1", "调度算法", [["note:n1", "笔记"]]],
      ["file:f2", "讲义.pdf", [["file:f2:0", "第 1 页"]]],
    ]);
  });
});

describe("an answer kept as a note", () => {
  it("takes the question as title and lists the cited sources", () => {
    const messages: ChatMessage[] = [
      { role: "user", text: "时间片轮转\n是什么？" },
      { role: "assistant", text: "轮流使用处理器 [S1]。", citations: ["S1", "S9"], sources: [NOTE, FILE] },
    ];
    expect(answerNote(messages, 1)).toEqual({
      title: "AI 回答：时间片轮转 是什么？",
      body: "> 时间片轮转 是什么？\n\n轮流使用处理器 [S1]。\n\n来源：\n\n- [S1] 调度算法 · 笔记",
    });
  });
  it("cuts a long question and does without one", () => {
    const long = "问".repeat(50);
    expect(answerNote([{ role: "user", text: long }, { role: "assistant", text: "答" }], 1).title).toBe(`AI 回答：${"问".repeat(40)}…`);
    expect(answerNote([{ role: "assistant", text: "答" }], 0)).toEqual({ title: "AI 回答", body: "答" });
  });
});
