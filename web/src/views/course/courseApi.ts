// Small helpers shared by the course views: every change goes through the native side, the
// answer's workspace is taken in, and the system's own success message is shown.
import { call, notify, type Envelope } from "../../api/bridge";
import { absorb } from "../../state/workspace";

export async function change(method: string, ...args: unknown[]): Promise<Envelope> {
  const answer = absorb(await call(method, ...args));
  if (answer.ok && answer.message && !answer.cancelled) notify(answer.message, "ok");
  return answer;
}

// Due dates and review days are local calendar dates, the same form the native side writes.
export function localDate(date: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function formatSize(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// Timestamps arrive as ISO text in UTC; the person reads them in local time.
export function formatTime(iso: unknown): string {
  if (typeof iso !== "string" || !iso) return "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${localDate(date)} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function list<T = Record<string, unknown>>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((v) => v && typeof v === "object") as T[]) : [];
}

// Ids of records added by a change: the answer carries the whole list, so the new one is the
// one that was not there before.
export function addedId(before: { id: string }[], after: { id: string }[]): string {
  const known = new Set(before.map((item) => item.id));
  return after.find((item) => !known.has(item.id))?.id ?? "";
}
