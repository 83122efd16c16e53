// The last paper search, shared by the search view (which runs and shows it) and the sessions
// view (which saves it as a research session and can run a saved one again). The native side
// runs one search at a time, so one shared runner with one cancel button fits.
import { reactive } from "vue";
import { api, type AiSearchInfo, type Answered } from "../api/methods";
import type { Paper, RelationEdge, RelationNode, SearchSort } from "../api/records";
import { favoriteKey } from "../lib/paperKeys";
import { absorb } from "./workspace";

export interface SearchRequest {
  keyword: string;
  source: string;
  sort: SearchSort;
  count: number;
}

// What a session keeps of the relation graph: the answer's nodes and edges, which is what the
// graph is drawn from.
export interface RelationSnapshot {
  paper?: Paper;
  nodes: RelationNode[];
  edges: RelationEdge[];
  similar?: Paper[];
  citation_count?: unknown;
  reference_count?: unknown;
}

export const MIN_RESULTS = 1;
export const MAX_RESULTS = 20;
export const DEFAULT_RESULTS = 10;
export const MAX_SESSION_PAPERS = 8;

export const lastSearch = reactive({
  // The form, kept while the person moves between views.
  form: { keyword: "", source: "auto", sort: "relevance", count: DEFAULT_RESULTS } as SearchRequest,
  // The request whose answer is shown below, and that answer.
  request: null as SearchRequest | null,
  results: [] as Paper[],
  resultSource: "",
  message: "",
  messageKind: "info" as "ok" | "error" | "info",
  // The kind of failure behind the message ("network", "timeout", …), empty after a search that answered.
  failureKind: "",
  // An answer said the Korvane portal has no address set; it stays so until the program restarts.
  portalNotSetUp: false,
  // Papers chosen for a research session (favorite keys), at most MAX_SESSION_PAPERS.
  chosen: [] as string[],
  relations: null as RelationSnapshot | null,
  // The AI search is chosen; `ai` tells what the AI did for the answer shown (null after a plain search).
  aiMode: false,
  ai: null as AiSearchInfo | null,
  // The running search.
  running: false,
  runningKeyword: "",
  startedAt: 0,
  elapsed: 0,
  cancelling: false,
});

export function clampCount(value: unknown): number {
  if (value === "" || value === null || value === undefined) return DEFAULT_RESULTS;
  const number = Math.trunc(Number(value));
  if (!Number.isFinite(number)) return DEFAULT_RESULTS;
  return Math.min(MAX_RESULTS, Math.max(MIN_RESULTS, number));
}

let ticker: ReturnType<typeof setInterval> | null = null;

function startClock(keyword: string) {
  lastSearch.running = true;
  lastSearch.cancelling = false;
  lastSearch.runningKeyword = keyword;
  lastSearch.startedAt = Date.now();
  lastSearch.elapsed = 0;
  ticker = setInterval(() => (lastSearch.elapsed = Math.floor((Date.now() - lastSearch.startedAt) / 1000)), 500);
}
function stopClock() {
  if (ticker) clearInterval(ticker);
  ticker = null;
  lastSearch.running = false;
  lastSearch.cancelling = false;
}

// Runs one search. With `remember` the answer becomes the last search (shown in the search
// view and saved with a session); without it (alert checks) only the answer is returned.
// With `withAi` the AI widens the query first (the AI search); its answer also tells what the AI did.
export type SearchAnswer = Answered<typeof api.search> | Answered<typeof api.ai_search>;

export async function runSearch(request: SearchRequest, remember = true, withAi = false): Promise<SearchAnswer> {
  const clean: SearchRequest = {
    keyword: request.keyword.trim().replace(/\s+/g, " "),
    source: request.source || "auto",
    sort: request.sort === "published" ? "published" : "relevance",
    count: clampCount(request.count),
  };
  startClock(clean.keyword);
  let answer: SearchAnswer;
  try {
    // The view shows the outcome itself, whatever it is.
    const call = withAi ? api.ai_search : api.search;
    answer = absorb(await call.quiet(clean.keyword, clean.count, clean.sort, clean.source));
  } finally {
    stopClock();
  }
  if (remember) {
    const results = Array.isArray(answer.results) ? answer.results : [];
    if (answer.ok) {
      lastSearch.request = clean;
      lastSearch.results = results;
      lastSearch.resultSource = String(answer.source ?? "");
      lastSearch.chosen = [];
      lastSearch.relations = null;
      lastSearch.ai = withAi && "ai" in answer && answer.ai ? (answer.ai as AiSearchInfo) : null;
      lastSearch.messageKind = results.length ? "ok" : "info";
      lastSearch.failureKind = "";
    } else {
      lastSearch.messageKind = answer.kind === "cancelled" ? "info" : "error";
      lastSearch.failureKind = String(answer.kind ?? "");
    }
    lastSearch.message = answer.message ?? "";
  }
  return answer;
}

export async function cancelSearch(): Promise<Answered<typeof api.cancel_search>> {
  lastSearch.cancelling = true;
  const answer = await api.cancel_search.quiet();
  if (!answer.ok) lastSearch.cancelling = false;
  return answer;
}

export function isChosen(paper: Paper): boolean {
  return lastSearch.chosen.includes(favoriteKey(paper));
}

// Returns false when the session already holds the most papers it can.
export function toggleChosen(paper: Paper): boolean {
  const key = favoriteKey(paper);
  const index = lastSearch.chosen.indexOf(key);
  if (index >= 0) {
    lastSearch.chosen.splice(index, 1);
    return true;
  }
  if (lastSearch.chosen.length >= MAX_SESSION_PAPERS) return false;
  lastSearch.chosen.push(key);
  return true;
}

// The papers a session keeps: the chosen ones, or the first results when none was chosen.
export function sessionPapers(): Paper[] {
  const chosen = lastSearch.results.filter((paper) => lastSearch.chosen.includes(favoriteKey(paper)));
  return (chosen.length ? chosen : lastSearch.results).slice(0, MAX_SESSION_PAPERS);
}
