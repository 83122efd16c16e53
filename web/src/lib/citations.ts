// Papers leave the program as references: BibTeX, RIS and CSL-JSON files, and formatted
// references in GB/T 7714-2015 (numeric) and APA 7. The formatter (citation-js with its CSL
// engine) is loaded on first use, so the page starts without it.
import type { Paper } from "../api/records";
import gbtStyle from "./csl/gb-t-7714-2015-numeric.csl?raw";

// The record's own placeholders stand for missing values, never for a name or a title.
const PLACEHOLDERS = new Set([
  "作者暂缺",
  "未知作者",
  "作者信息暂缺",
  "来源信息暂缺",
  "年份暂缺",
  "摘要暂缺",
  "暂无摘要",
  "该数据源暂未提供摘要",
]);

export function present(value: string | undefined | null): string {
  const text = (value ?? "").trim();
  return PLACEHOLDERS.has(text) ? "" : text;
}

export interface CslName {
  family?: string;
  given?: string;
  literal?: string;
}

export interface CslItem {
  id: string;
  type: string;
  title?: string;
  author?: CslName[];
  "container-title"?: string;
  publisher?: string;
  issued?: { "date-parts": number[][] };
  DOI?: string;
  URL?: string;
  abstract?: string;
  language?: string;
}

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

export function isChinese(text: string): boolean {
  return CJK.test(text);
}

// Lower-case words that belong to the family name ("Ludwig van Beethoven", "Vincent de Paul").
const PARTICLES = new Set(["van", "von", "de", "der", "den", "del", "della", "di", "da", "du", "la", "le", "ter", "ten"]);

// One author as the records keep it: "Given Family", "Family, Given" never occurs because the
// list itself is joined by ", ". Chinese names (and single words such as an organisation's)
// are kept whole.
export function splitName(name: string): CslName {
  const text = name.replace(/\s+/g, " ").trim();
  if (!text) return { literal: "" };
  if (isChinese(text)) return { literal: text.replace(/\s+/g, "") };
  const words = text.split(" ");
  if (words.length === 1) return { literal: text };
  let start = words.length - 1;
  while (start > 1 && PARTICLES.has(words[start - 1])) start -= 1;
  return { given: words.slice(0, start).join(" "), family: words.slice(start).join(" ") };
}

export function authorsOf(paper: Paper): CslName[] {
  const authors = present(paper.authors);
  if (!authors) return [];
  return authors
    .split(", ")
    .map(splitName)
    .filter((n) => n.literal !== "");
}

function isPreprint(paper: Paper): boolean {
  const venue = present(paper.journal).toLowerCase();
  const source = (paper.source ?? "").toLowerCase();
  return venue === "arxiv" || source === "arxiv" || venue.includes("biorxiv") || venue.includes("medrxiv");
}

// A DOI as text, without the resolver in front.
export function bareDoi(value: string | undefined): string {
  return present(value)
    .replace(/^https?:\/\/(dx\.)?doi\.org\//i, "")
    .replace(/^doi:\s*/i, "");
}

// A citation key from the first author's family name, the year and the title's first word,
// in ASCII; "refN" when none of them gives one. Unique within one export.
function citationKey(item: CslItem, index: number, taken: Set<string>): string {
  const first = item.author?.[0];
  const word = (text: string | undefined) => (text ?? "").normalize("NFKD").replace(/[^A-Za-z0-9 ]/g, "").trim().split(" ")[0] ?? "";
  const year = item.issued?.["date-parts"][0][0];
  let key = `${word(first?.family ?? first?.literal)}${year ?? ""}${word(item.title)}`;
  if (!/[A-Za-z]/.test(key)) key = `ref${index + 1}`;
  let unique = key;
  for (let n = 2; taken.has(unique); n += 1) unique = `${key}${String.fromCharCode(96 + Math.min(n, 26))}${n > 26 ? n : ""}`;
  taken.add(unique);
  return unique;
}

export function toCsl(papers: Paper[]): CslItem[] {
  const taken = new Set<string>();
  return papers.map((paper, index) => {
    const item: CslItem = { id: "", type: isPreprint(paper) ? "article" : "article-journal" };
    const title = present(paper.title);
    if (title) item.title = title;
    const author = authorsOf(paper);
    if (author.length) item.author = author;
    const venue = present(paper.journal);
    if (venue) {
      if (item.type === "article") item.publisher = venue;
      else item["container-title"] = venue;
    }
    const year = /^\d{4}/.exec(present(paper.year))?.[0];
    if (year) item.issued = { "date-parts": [[Number(year)]] };
    const doi = bareDoi(paper.doi);
    if (doi) item.DOI = doi;
    const link = present(paper.detail_url);
    if (/^https?:\/\//i.test(link)) item.URL = link;
    const abstract = present(paper.abstract);
    if (abstract) item.abstract = abstract;
    item.language = isChinese(`${title}${present(paper.authors)}`) ? "zh-CN" : "en-US";
    item.id = citationKey(item, index, taken);
    return item;
  });
}

export type FileFormat = "bibtex" | "ris" | "csl-json";
export type CitationStyle = "gb-t-7714" | "apa";

export const FILE_FORMATS: { id: FileFormat; label: string; extension: string; mime: string }[] = [
  { id: "bibtex", label: "BibTeX", extension: ".bib", mime: "application/x-bibtex" },
  { id: "ris", label: "RIS", extension: ".ris", mime: "application/x-research-info-systems" },
  { id: "csl-json", label: "CSL-JSON", extension: ".json", mime: "application/vnd.citationstyles.csl+json" },
];

export const CITATION_STYLES: { id: CitationStyle; label: string }[] = [
  { id: "gb-t-7714", label: "GB/T 7714-2015" },
  { id: "apa", label: "APA 7" },
];

type CiteClass = typeof import("@citation-js/core").Cite;
let loading: Promise<CiteClass> | null = null;

// The engine with its plugins and our GB/T style, registered once.
function engine(): Promise<CiteClass> {
  loading ??= (async () => {
    const core = await import("@citation-js/core");
    await Promise.all([
      import("@citation-js/plugin-bibtex"),
      import("@citation-js/plugin-ris"),
      import("@citation-js/plugin-csl"),
    ]);
    // Keys are ours, and names and titles stay in their own script rather than in LaTeX escapes.
    const bibtex = core.plugins.config.get("@bibtex");
    bibtex.format.useIdAsLabel = true;
    bibtex.format.asciiOnly = false;
    const templates = core.plugins.config.get("@csl").templates;
    templates.add("mirandel-gbt-en", gbtStyle);
    templates.add("mirandel-gbt-zh", gbtStyle.replace('<term name="et-al">et al.</term>', '<term name="et-al">等</term>'));
    return core.Cite;
  })();
  return loading;
}

export async function exportReferences(papers: Paper[], format: FileFormat): Promise<string> {
  const items = toCsl(papers);
  if (format === "csl-json") return `${JSON.stringify(items, null, 2)}\n`;
  const Cite = await engine();
  const cite = new Cite(items, { forceType: "@csl/list+object" });
  return cite.format(format === "bibtex" ? "bibtex" : "ris", { format: "text" }) as string;
}

// Formatted references, one per paper in the given order; GB/T ones numbered from 1.
export async function formatReferences(papers: Paper[], style: CitationStyle): Promise<string[]> {
  const Cite = await engine();
  return toCsl(papers).map((item, index) => {
    const template = style === "apa" ? "apa" : item.language === "zh-CN" ? "mirandel-gbt-zh" : "mirandel-gbt-en";
    const cite = new Cite([item], { forceType: "@csl/list+object" });
    const text = (cite.format("bibliography", { format: "text", template, lang: "en-US" }) as string).trim();
    return style === "apa" ? text : `[${index + 1}] ${text}`;
  });
}

// A file handed to the person: the browser (or the desktop program's save dialog) takes it.
export function downloadText(name: string, text: string, mime: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: `${mime};charset=utf-8` }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
