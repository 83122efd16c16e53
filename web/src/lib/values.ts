// Reading values that arrive from outside without trusting their shape.

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null;

// An object that is not an array, or null.
export const record = (value: unknown): Record<string, unknown> | null =>
  isRecord(value) && !Array.isArray(value) ? value : null;

// A value as text: strings as they are, nothing as "", anything else converted.
export const text = (value: unknown): string =>
  typeof value === "string" ? value : value == null ? "" : String(value);

// Text with its blanks trimmed and runs of them made one space.
export const collapse = (value: unknown): string => text(value).trim().replace(/\s+/g, " ");

// The objects of a list; anything that is no list gives none.
export function objects<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((v) => v && typeof v === "object") as T[]) : [];
}

// The id of the record a change added: the answer carries the whole list, so the new one is
// the one that was not there before.
export function addedId(before: { id: string }[], after: { id: string }[]): string {
  const known = new Set(before.map((item) => item.id));
  return after.find((item) => !known.has(item.id))?.id ?? "";
}
