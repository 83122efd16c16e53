// Tags typed into one field: split at ASCII and full-width commas and the enumeration comma,
// trimmed, blanks and repeats dropped, each kept to the length the field allows.
export const MAX_TAG_LENGTH = 30;

export function splitTags(typed: string): string[] {
  const tags: string[] = [];
  for (const part of typed.split(/[,，、]/)) {
    const tag = [...part.trim()].slice(0, MAX_TAG_LENGTH).join("").trim();
    if (tag && !tags.includes(tag)) tags.push(tag);
  }
  return tags;
}

// `existing` followed by the new tags it does not hold yet.
export function withTags(existing: readonly string[], typed: string): string[] {
  return [...existing, ...splitTags(typed).filter((tag) => !existing.includes(tag))];
}
