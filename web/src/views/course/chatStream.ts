// One streamed answer of the course chat, as plain data and pure steps, so the panel only
// wires pushes and calls to them. Every push names its request, and other tabs' answers are
// heard too: a push counts only when it names the live answer's request, and anything arriving
// once that has ended (stopped, finished, failed) is dropped.
import type { ChatSource, ChatStats, ChatTurn, SavedChatMessage, StreamChunk, StreamDone } from "../../api/records";
import { record, text } from "../../lib/values";

export type StreamPhase = "idle" | "streaming" | "done" | "stopped" | "failed";

export interface StreamState {
  requestId: string;
  phase: StreamPhase;
  text: string;
  // Ids ("S2") of the sources the answer cites.
  citations: string[];
  sources: ChatSource[];
  stats: ChatStats | null;
}

export interface ChatMessage {
  role: "user" | "assistant";
  text: string;
  citations?: string[];
  sources?: ChatSource[];
  // How an answer ended when it did not end well; saved as `status`. Failed answers are never
  // sent as history.
  ended?: "stopped" | "failed";
}

export const idleStream = (): StreamState => ({
  requestId: "",
  phase: "idle",
  text: "",
  citations: [],
  sources: [],
  stats: null,
});

export const isLive = (state: StreamState): boolean => state.phase === "streaming";

export function newRequestId(): string {
  const random = Math.random().toString(36).slice(2, 10);
  return `chat-${Date.now().toString(36)}-${random}`;
}

export function toSource(value: unknown): ChatSource | null {
  const item = record(value);
  if (!item) return null;
  const id = text(item.id);
  if (!id) return null;
  return {
    id,
    source_key: text(item.source_key),
    type: text(item.type),
    title: text(item.title),
    location: text(item.location),
    excerpt: text(item.excerpt),
  };
}

export function toSources(value: unknown): ChatSource[] {
  if (!Array.isArray(value)) return [];
  return value.map(toSource).filter((source): source is ChatSource => source !== null);
}

// Citations arrive as whole sources from a live answer and as bare ids from a saved one.
export function citationIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const ids: string[] = [];
  for (const item of value) {
    const id = typeof item === "string" ? item : text(record(item)?.id);
    if (id && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

export function toStats(value: unknown): ChatStats | null {
  const item = record(value);
  if (!item) return null;
  const count = (key: string) => (typeof item[key] === "number" ? (item[key] as number) : 0);
  return {
    files: count("files"),
    papers: count("papers"),
    notes: count("notes"),
    attachments: count("attachments"),
    characters: count("characters"),
    used_sources: count("used_sources"),
    skipped_sources: Array.isArray(item.skipped_sources) ? item.skipped_sources.map(text).filter(Boolean) : [],
    matched: item.matched !== false,
    scope: text(item.scope) || "course",
  };
}

export function startStream(requestId: string): StreamState {
  return { ...idleStream(), requestId, phase: "streaming" };
}

// What the call itself answers, as far as the stream reads it.
export interface StartedAnswer {
  ok: boolean;
  message?: string;
  request_id?: string;
  sources?: unknown;
  stats?: unknown;
}

// The call's own answer: sources and stats at once, or the reason nothing will stream.
export function applyStarted(state: StreamState, answer: StartedAnswer): StreamState {
  if (!isLive(state)) return state;
  if (answer.request_id !== undefined && text(answer.request_id) !== state.requestId) return state;
  if (answer.ok !== true) return { ...state, phase: "failed", text: text(answer.message) };
  return {
    ...state,
    sources: state.sources.length ? state.sources : toSources(answer.sources),
    stats: state.stats ?? toStats(answer.stats),
  };
}

// A push as it arrives: the fields of either push, none of them trusted yet.
type Push = Partial<Record<keyof StreamChunk | keyof StreamDone, unknown>>;

// The push, when the answer is live and the push names its request.
function ownPush(state: StreamState, payload: unknown): Push | null {
  if (!isLive(state)) return null;
  const item = record(payload);
  return item && typeof item.request_id === "string" && item.request_id === state.requestId ? item : null;
}

export function applyChunk(state: StreamState, payload: unknown): StreamState {
  const piece = text(ownPush(state, payload)?.text);
  return piece ? { ...state, text: state.text + piece } : state;
}

export function applyDone(state: StreamState, payload: unknown): StreamState {
  const item = ownPush(state, payload);
  if (!item) return state;
  const sources = toSources(item.sources);
  const stats = toStats(item.stats);
  const base = { ...state, sources: sources.length ? sources : state.sources, stats: stats ?? state.stats };
  if (item.ok !== true) return { ...base, phase: "failed", text: text(item.text), citations: [] };
  return { ...base, phase: "done", text: text(item.text), citations: citationIds(item.citations) };
}

export function stopStream(state: StreamState): StreamState {
  return isLive(state) ? { ...state, phase: "stopped" } : state;
}

// Only the sources the answer cites travel with it into the transcript (the stored copy keeps
// a few per message), cited ones first.
export function answerMessage(state: StreamState): ChatMessage {
  const cited = state.citations
    .map((id) => state.sources.find((source) => source.id === id))
    .filter((source): source is ChatSource => !!source);
  const message: ChatMessage = { role: "assistant", text: state.text, citations: [...state.citations], sources: cited };
  if (state.phase === "stopped") message.ended = "stopped";
  if (state.phase === "failed") message.ended = "failed";
  return message;
}

export function toMessages(value: unknown): ChatMessage[] {
  if (!Array.isArray(value)) return [];
  const out: ChatMessage[] = [];
  for (const entry of value) {
    const item = record(entry);
    if (!item || (item.role !== "user" && item.role !== "assistant")) continue;
    const body = text(item.text);
    if (!body.trim()) continue;
    const message: ChatMessage = { role: item.role, text: body };
    if (item.role === "assistant") {
      if (item.status === "stopped" || item.status === "failed") message.ended = item.status;
      message.citations = citationIds(item.citations);
      // Saved answers keep their cited sources; older ones may carry them only as citations.
      const sources = toSources(item.sources);
      message.sources = sources.length ? sources : toSources(item.citations);
    }
    out.push(message);
  }
  return out;
}

// What the native side is sent: prior turns as history, and the transcript to keep.
export function historyOf(messages: ChatMessage[]): ChatTurn[] {
  return messages.filter((m) => m.ended !== "failed" && m.text.trim()).map((m) => ({ role: m.role, text: m.text }));
}

export function savedForm(messages: ChatMessage[]): SavedChatMessage[] {
  return messages
    .filter((m) => m.text.trim())
    .map((m) => {
      if (m.role === "user") return { role: "user", text: m.text };
      const saved: SavedChatMessage = { role: "assistant", text: m.text, citations: m.citations ?? [], sources: m.sources ?? [] };
      if (m.ended) saved.status = m.ended;
      return saved;
    });
}

// The material a person picks from: one entry per file, paper or note, its sections folded
// under it. Long texts come in numbered pieces ("#part2"); a piece is picked with its section.
export interface SourceSection {
  source_key: string;
  location: string;
}
export interface SourceGroup {
  key: string;
  type: string;
  title: string;
  sections: SourceSection[];
}

export function groupSources(sources: ChatSource[]): SourceGroup[] {
  const groups = new Map<string, SourceGroup>();
  for (const source of sources) {
    const sectionKey = source.source_key.replace(/#part\d+$/, "");
    const key = /^file:[^:]+:/.test(sectionKey) ? sectionKey.replace(/:[^:]*$/, "") : sectionKey;
    let group = groups.get(key);
    if (!group) {
      group = { key, type: source.type, title: source.title, sections: [] };
      groups.set(key, group);
    }
    if (!group.sections.some((section) => section.source_key === sectionKey)) {
      group.sections.push({ source_key: sectionKey, location: source.location.replace(/ · 片段 \d+$/, "") });
    }
  }
  return [...groups.values()];
}

// An answer kept as a course note: titled by the question it answers, its cited sources listed.
export function answerNote(messages: ChatMessage[], index: number): { title: string; body: string } {
  const answer = messages[index];
  const asked = messages
    .slice(0, index)
    .reverse()
    .find((message) => message.role === "user");
  const question = (asked?.text ?? "").replace(/\s+/g, " ").trim();
  const title = question ? `AI 回答：${[...question].slice(0, 40).join("")}${[...question].length > 40 ? "…" : ""}` : "AI 回答";
  const cited = (answer.citations ?? [])
    .map((id) => answer.sources?.find((source) => source.id === id))
    .filter((source): source is ChatSource => !!source)
    .map((source) => `- [${source.id}] ${source.title}${source.location ? ` · ${source.location}` : ""}`);
  const parts = [question ? `> ${question}` : "", answer.text.trim(), cited.length ? `来源：\n\n${cited.join("\n")}` : ""];
  return { title, body: parts.filter(Boolean).join("\n\n") };
}
