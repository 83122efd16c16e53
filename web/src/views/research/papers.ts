// What the research views share about papers: the sources and reading statuses the native
// side knows, which papers are favorites, and the three actions every paper row offers
// (favorite, open, show relations).
import { api } from "../../api/methods";
import type { Paper, ReadingStatus, SearchSort } from "../../api/records";
import { safeHttpUrl } from "../../lib/markdown";
import { storedFavoriteKey } from "../../lib/paperKeys";
import { collapse } from "../../lib/values";
import { act, workspace } from "../../state/workspace";

export const SOURCE_OPTIONS: { key: string; label: string }[] = [
  { key: "auto", label: "自动（Crossref，无结果时切换 Korvane）" },
  { key: "hybrid", label: "混合检索（依次询问全部数据源）" },
  { key: "crossref", label: "Crossref" },
  { key: "openalex", label: "OpenAlex" },
  { key: "arxiv", label: "arXiv" },
  { key: "pubmed", label: "PubMed" },
  { key: "semanticscholar", label: "Semantic Scholar" },
  { key: "korvane", label: "Korvane" },
];

export function sourceLabel(key: unknown): string {
  const text = String(key ?? "");
  const option = SOURCE_OPTIONS.find((o) => o.key === text);
  if (!option) return text;
  return text === "auto" ? "自动" : text === "hybrid" ? "混合检索" : option.label;
}

export const SORT_OPTIONS: { key: SearchSort; label: string }[] = [
  { key: "relevance", label: "按相关度" },
  { key: "published", label: "按发表时间" },
];

export const READING_STATUSES: { key: ReadingStatus; label: string }[] = [
  { key: "reading", label: "在读" },
  { key: "read", label: "已读" },
  { key: "deep", label: "精读" },
];

export function statusLabel(key: unknown): string {
  return READING_STATUSES.find((s) => s.key === key)?.label ?? "未设置";
}

// The keys of the stored favorites, to tell which papers on screen are among them.
export function favoriteKeys(): Set<string> {
  const keys = new Set<string>();
  for (const entry of workspace.favorites) {
    if (entry && typeof entry === "object") keys.add(storedFavoriteKey(entry));
  }
  return keys;
}

export function isFavorite(paper: Paper, keys: Set<string>): boolean {
  const key = storedFavoriteKey(paper);
  return key !== "" && keys.has(key);
}

export function toggleFavorite(paper: Paper) {
  return act(api.toggle_favorite(paper));
}

export function setReadingStatus(paper: Paper, status: ReadingStatus | "", progress: number | null) {
  return act(api.set_reading_status(paper, status, progress));
}

// Only web addresses are handed on; the native side applies its own, stricter check.
export function openableLink(paper: Paper): string | null {
  return safeHttpUrl(paper.detail_url);
}

export async function openPaper(paper: Paper) {
  const link = openableLink(paper);
  if (!link) return null;
  return act(api.open_url(link));
}

export function paperMeta(paper: Paper): string {
  return [paper.authors, paper.year, paper.journal].map(collapse).filter(Boolean).join(" · ");
}
