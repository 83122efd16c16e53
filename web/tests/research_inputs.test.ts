// What the research views decide from typed text before asking the native side.
import { describe, expect, it } from "vitest";
import { looksLikeDoi } from "../src/views/research/doi";

describe("a typed value is told apart as a DOI or a typing slip", () => {
  it.each([
    ["10.1038/nature14539", true],
    ["  10.1000/ABC  ", true],
    ["https://doi.org/10.1145/3292500.3330701", true],
    ["http://dx.doi.org/10.1000/abc", true],
    ["10.1000/a(b)c:d", true],
    ["nature14539", false],
    ["10.1000", false],
    ["10.1000/", false],
    ["10.12/short-registrant", false],
    ["doi 10.1000/abc", false],
    ["https://example.com/10.1000/abc", false],
    ["", false],
  ])("%s → %s", (value, expected) => {
    expect(looksLikeDoi(value)).toBe(expected);
  });
});
