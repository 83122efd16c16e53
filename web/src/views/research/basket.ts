// The research basket: papers the person picks from search results, favorites and a
// project's saved papers, to review or compare them together. It lives in the page for this
// session only; nothing is stored.
import { reactive } from "vue";
import type { LiteratureReview, Paper, PaperComparison } from "../../api/records";
import { favoriteKey, paperIdentity } from "../../lib/paperKeys";

// The review reads this many papers and the comparison the first few of them; a longer
// basket would only hold papers that neither reads.
export const MAX_BASKET_PAPERS = 20;
export const MAX_COMPARED_PAPERS = 8;

export interface BasketEntry {
  key: string;
  paper: Paper;
}

export const basket = reactive({ entries: [] as BasketEntry[] });

// The same paper found again (another source, another search) is recognised by its DOI or title.
export function basketKey(paper: Paper): string {
  return paperIdentity(paper) || favoriteKey(paper);
}

export function inBasket(paper: Paper): boolean {
  const key = basketKey(paper);
  return key !== "" && basket.entries.some((entry) => entry.key === key);
}

// Only the fields a paper record has: a saved paper's workspace fields (ids, course, dates)
// mean nothing to the AI service.
function paperRecord(paper: Paper): Paper {
  const { title, doi, authors, journal, year, abstract, detail_url, source } = paper;
  return Object.fromEntries(
    Object.entries({ title, doi, authors, journal, year, abstract, detail_url, source }).filter(([, v]) => v !== undefined),
  ) as Paper;
}

export type BasketChange = "added" | "removed" | "full" | "unnamed";

// Puts the paper in, or takes it out when it is there already.
export function toggleBasket(paper: Paper): BasketChange {
  const key = basketKey(paper);
  if (!key) return "unnamed";
  const index = basket.entries.findIndex((entry) => entry.key === key);
  if (index >= 0) {
    basket.entries.splice(index, 1);
    return "removed";
  }
  if (basket.entries.length >= MAX_BASKET_PAPERS) return "full";
  basket.entries.push({ key, paper: paperRecord(paper) });
  return "added";
}

export function removeFromBasket(key: string): void {
  const index = basket.entries.findIndex((entry) => entry.key === key);
  if (index >= 0) basket.entries.splice(index, 1);
}

export function clearBasket(): void {
  basket.entries.splice(0);
}

export function basketPapers(): Paper[] {
  return basket.entries.map((entry) => entry.paper);
}

// The latest review and comparison made from the basket, kept while the page is open.
export interface AiResult<T> {
  running: boolean;
  data: T | null;
  error: string;
  // How many papers it was made from.
  count: number;
}

export const basketResults = reactive({
  review: { running: false, data: null, error: "", count: 0 } as AiResult<LiteratureReview>,
  comparison: { running: false, data: null, error: "", count: 0 } as AiResult<PaperComparison>,
});
