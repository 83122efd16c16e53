// Which added course files are marked unreadable, and with which words.
import { describe, expect, it } from "vitest";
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
  ])("%s", (extension, expected) => {
    expect(parserRefusal(extension)).toBe(expected);
  });
});
