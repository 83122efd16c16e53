// Which added course files are marked unreadable, and with which words; what an AI sort is
// reported to have changed.
import { describe, expect, it } from "vitest";
import type { Course } from "../src/api/records";
import { sortOutcome } from "../src/views/course/fileActions";
import { parserRefusal } from "../src/views/course/parserRefusal";

describe("a course file the parser will refuse is told by its kind", () => {
  it.each([
    ["doc", "旧版 .doc 暂不支持，请先另存为 .docx"],
    ["DOC", "旧版 .doc 暂不支持，请先另存为 .docx"],
    ["ppt", "旧版 .ppt 暂不支持，请先另存为 .pptx"],
    ["html", "V0.9A 支持 PDF、PPTX、DOCX、TXT、Markdown、CSV、JSON、RTF 和 ODT；其他格式将在后续加入"],
    ["file", "V0.9A 支持 PDF、PPTX、DOCX、TXT、Markdown、CSV、JSON、RTF 和 ODT；其他格式将在后续加入"],
    ["pdf", ""],
    ["docx", ""],
    ["md", ""],
    ["jpeg", ""],
    // Every image kind the native side sends for text recognition.
    ["webp", ""],
    ["GIF", ""],
    ["bmp", ""],
  ])("%s", (extension, expected) => {
    expect(parserRefusal(extension)).toBe(expected);
  });
});

describe("an AI sort's outcome", () => {
  const before: Course = {
    id: "c",
    name: "生物与天文",
    folders: [{ id: "f-bio", name: "biology" }],
    files: [
      { id: "1", name: "cells.txt", folder_id: null },
      { id: "2", name: "stars.txt" },
      { id: "3", name: "misc.txt", folder_id: "" },
      { id: "4", name: "sorted.txt", folder_id: "f-bio" },
      { id: "5", name: "lost.txt", folder_id: "f-gone" },
    ],
  };
  const after: Course = {
    ...before,
    folders: [
      { id: "f-bio", name: "biology" },
      { id: "f-astro", name: "Astronomy" },
    ],
    files: [
      { id: "1", name: "cells.txt", folder_id: "f-bio" },
      { id: "2", name: "stars.txt", folder_id: "f-astro" },
      { id: "3", name: "misc.txt", folder_id: "" },
      { id: "4", name: "sorted.txt", folder_id: "f-bio" },
      { id: "5", name: "lost.txt", folder_id: "f-gone" },
      // Added meanwhile by another window: not the sort's doing.
      { id: "6", name: "new.txt", folder_id: "f-bio" },
    ],
  };

  it("names the folders made and each file moved, leaving out what stayed", () => {
    expect(sortOutcome(before, after)).toEqual({
      folders: ["Astronomy"],
      moves: [
        { file: "cells.txt", folder: "biology" },
        { file: "stars.txt", folder: "Astronomy" },
      ],
    });
  });

  it("reports nothing when nothing changed", () => {
    expect(sortOutcome(before, before)).toEqual({ folders: [], moves: [] });
  });
});
