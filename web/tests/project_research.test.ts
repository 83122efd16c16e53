// What the project's research views build from the workspace before asking the native side.
import { describe, expect, it } from "vitest";
import type { Project } from "../src/api/records";
import { paperRef, sourceChoices, sourceLine } from "../src/views/project/research";

const PROJECT = {
  id: "p",
  name: "P",
  papers: [
    { id: "a", title: "  Graph \n search ", doi: " 10.1/g ", detail_url: "", year: 2024 as unknown as string },
    { id: "b", title: "", detail_url: "https://x.org/b" },
    "stray",
  ],
  courses: [
    { id: "c1", name: "课程一", notes: [{ id: "n1", title: " 第一章 " }, { id: "n2" }] },
    { id: "c2", name: "课程二" },
  ],
} as unknown as Project;

describe("evidence sources", () => {
  it("offer the saved papers first, then every course's notes, each citing what makes it traceable", () => {
    expect(sourceChoices(PROJECT).map((c) => [c.key, c.label, c.source, c.scope])).toEqual([
      ["paper:a", "论文：Graph search", { paper_id: "a", title: "Graph search", doi: "10.1/g" }, "abstract"],
      ["paper:b", "论文：（无题名）", { paper_id: "b", title: "（无题名）", detail_url: "https://x.org/b" }, "abstract"],
      ["note:n1", "笔记：第一章（课程一）", { note_id: "n1", title: "第一章" }, "note"],
      ["note:n2", "笔记：（无标题笔记）（课程一）", { note_id: "n2", title: "（无标题笔记）" }, "note"],
    ]);
  });

  it.each([
    [{ title: "  T  ", doi: "10.1/x" }, "T"],
    [{ doi: "10.1/x" }, "10.1/x"],
    [{ note_id: "n" }, "笔记"],
    [{ file_id: "f" }, "课程文件"],
    [undefined, ""],
  ])("are named in a line: %j → %s", (source, line) => {
    expect(sourceLine(source)).toBe(line);
  });
});

it("a saved paper becomes a reference tied to it by id, with texts trimmed", () => {
  expect(paperRef(PROJECT.papers![0])).toEqual({
    paper_id: "a",
    doi: "10.1/g",
    title: "Graph search",
    year: "2024",
    detail_url: "",
  });
});
