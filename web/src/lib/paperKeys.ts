// How the native stores tell papers apart. The answers do not carry these keys, so the page
// computes them the same way.
import type { Paper } from "../api/records";
import { collapse, text } from "./values";

// The favorites store's key: the link when there is one, else title, journal and year.
export function favoriteKey(paper: Paper): string {
  const link = typeof paper.detail_url === "string" ? paper.detail_url.trim() : "";
  if (link) return `url:${link}`;
  if (typeof paper.title !== "string" || !paper.title.trim()) return "";
  const part = (value: unknown) => text(value).trim().toLowerCase();
  return `meta:${part(paper.title)}|${part(paper.journal)}|${part(paper.year)}`;
}

// Favorites are stored with collapsed blanks; this key compares a paper with them.
export function storedFavoriteKey(paper: Paper): string {
  return favoriteKey({ ...paper, detail_url: collapse(paper.detail_url), title: collapse(paper.title) });
}

// A paper's identity across providers and searches: the DOI in its DOI or link field when
// there is one, else its title. Alerts remember results by it.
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
