// What the research views share about papers: the record's shape, the sources and reading
// statuses the native side knows, the favorite key, and the three actions every paper row
// offers (favorite, open, show relations).
import { callWith, notify, type Envelope } from "../../api/bridge";
import { safeHttpUrl } from "../../lib/markdown";
import { absorb, workspace } from "../../state/workspace";

export interface Paper {
  title?: string;
  doi?: string;
  authors?: string;
  journal?: string;
  year?: string;
  abstract?: string;
  detail_url?: string;
  source?: string;
  reading_status?: string;
  reading_progress?: string;
  saved_at?: string;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  [key: string]: any;
}

export interface HistoryEntry {
  keyword: string;
  searched_at: string;
}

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

export const SORT_OPTIONS = [
  { key: "relevance", label: "按相关度" },
  { key: "published", label: "按发表时间" },
];

export const MIN_RESULTS = 1;
export const MAX_RESULTS = 20;
export const DEFAULT_RESULTS = 10;

export const READING_STATUSES: { key: string; label: string }[] = [
  { key: "reading", label: "在读" },
  { key: "read", label: "已读" },
  { key: "deep", label: "精读" },
];

export function statusLabel(key: unknown): string {
  return READING_STATUSES.find((s) => s.key === key)?.label ?? "未设置";
}

const text = (value: unknown): string => (typeof value === "string" ? value : value == null ? "" : String(value));
const collapse = (value: unknown): string => text(value).trim().replace(/\s+/g, " ");

// The same key the favorites store uses to tell two papers apart: the link when there is
// one, else title, journal and year.
export function favoriteKey(paper: Paper): string {
  const link = typeof paper.detail_url === "string" ? paper.detail_url.trim() : "";
  if (link) return `url:${link}`;
  if (typeof paper.title !== "string" || !paper.title.trim()) return "";
  const part = (value: unknown) => text(value).trim().toLowerCase();
  return `meta:${part(paper.title)}|${part(paper.journal)}|${part(paper.year)}`;
}

// Favorites are stored with collapsed blanks; compare the same way.
function storedKey(paper: Paper): string {
  return favoriteKey({ ...paper, detail_url: collapse(paper.detail_url), title: collapse(paper.title) });
}

export function favoriteKeys(): Set<string> {
  const keys = new Set<string>();
  for (const entry of workspace.favorites as Paper[]) {
    if (entry && typeof entry === "object") keys.add(storedKey(entry));
  }
  return keys;
}

export function isFavorite(paper: Paper, keys: Set<string>): boolean {
  const key = storedKey(paper);
  return key !== "" && keys.has(key);
}

// A paper's identity across providers and searches: its DOI when it has one, else its link,
// else its title. Alerts remember results by it.
export function paperIdentity(paper: Paper): string {
  for (const value of [paper.doi, paper.detail_url]) {
    const match = /10\.\d{4,9}\/[-._;()/:a-z0-9]+/i.exec(text(value).trim());
    if (match) return `doi:${match[0].replace(/[.,;]+$/, "").toLowerCase()}`;
  }
  const title = text(paper.title)
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, "");
  return title ? `title:${title}` : "";
}

async function report(answer: Envelope): Promise<Envelope> {
  if (answer.ok && answer.message) notify(answer.message, "ok");
  return answer;
}

export async function toggleFavorite(paper: Paper): Promise<Envelope> {
  return report(absorb(await callWith({}, "toggle_favorite", paper)));
}

export async function setReadingStatus(paper: Paper, status: string, progress: number | null): Promise<Envelope> {
  return report(absorb(await callWith({}, "set_reading_status", paper, status, progress)));
}

// Only web addresses are handed on; the native side applies its own, stricter check.
export function openableLink(paper: Paper): string | null {
  return safeHttpUrl(paper.detail_url);
}

export async function openPaper(paper: Paper): Promise<Envelope | null> {
  const link = openableLink(paper);
  if (!link) return null;
  return report(await callWith({}, "open_url", link));
}

export function paperMeta(paper: Paper): string {
  return [paper.authors, paper.year, paper.journal].map(collapse).filter(Boolean).join(" · ");
}

export function formatTime(iso: unknown): string {
  if (typeof iso !== "string" || !iso) return "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function objects<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((v) => v && typeof v === "object") as T[]) : [];
}
