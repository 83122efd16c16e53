// The research basket: one entry per paper however it was found, paper records only, and a
// bound that matches what the review reads.
import { beforeEach, describe, expect, it } from "vitest";
import {
  basket,
  basketPapers,
  clearBasket,
  inBasket,
  MAX_BASKET_PAPERS,
  toggleBasket,
} from "../src/views/research/basket";

beforeEach(() => clearBasket());

describe("the research basket", () => {
  it("recognises one paper found in different places", () => {
    expect(toggleBasket({ title: "Graph Search", doi: "10.1000/ABC", source: "Crossref" })).toBe("added");
    // The same DOI in a landing-page link, as another source reports it.
    const again = { title: "Graph search.", detail_url: "https://doi.org/10.1000/abc", source: "OpenAlex" };
    expect(inBasket(again)).toBe(true);
    expect(toggleBasket(again)).toBe("removed");
    expect(basket.entries).toEqual([]);
  });

  it("keeps the paper record without a project's own fields", () => {
    toggleBasket({ title: "T", authors: "A", year: "2020", id: "0123", course_id: "c", added_at: "x" } as never);
    expect(basketPapers()).toEqual([{ title: "T", authors: "A", year: "2020" }]);
  });

  it("refuses a paper it cannot name and a paper beyond the bound", () => {
    expect(toggleBasket({ title: "  ", abstract: "no title" })).toBe("unnamed");
    for (let i = 0; i < MAX_BASKET_PAPERS; i++) expect(toggleBasket({ title: `Paper ${i}` })).toBe("added");
    expect(toggleBasket({ title: "One more" })).toBe("full");
    expect(basket.entries.length).toBe(MAX_BASKET_PAPERS);
  });
});
