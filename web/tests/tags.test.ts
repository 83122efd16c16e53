// Tags typed into the note's tag field.
import { describe, expect, it } from "vitest";
import { splitTags, withTags } from "../src/lib/tags";

describe("splitTags", () => {
  it.each([
    ["期末, 重点", ["期末", "重点"]],
    ["期末，重点、考试", ["期末", "重点", "考试"]],
    [" 单个 ", ["单个"]],
    ["重点,,重点， ，", ["重点"]],
    ["", []],
    ["长".repeat(40), ["长".repeat(30)]],
  ])("%j gives %j", (typed, tags) => {
    expect(splitTags(typed)).toEqual(tags);
  });
});

describe("withTags", () => {
  it("adds only the tags not held yet, after the existing ones", () => {
    expect(withTags(["重点"], "期末、重点,考试")).toEqual(["重点", "期末", "考试"]);
    expect(withTags(["重点"], " ， ")).toEqual(["重点"]);
  });
});
