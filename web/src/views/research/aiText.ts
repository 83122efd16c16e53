// Reading the AI service's answers, whose shape the page cannot rely on: texts where texts
// are expected, and nothing else.
export function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((item): item is string => typeof item === "string" && item.trim() !== "");
}

export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}
