// The document parser's refusals that depend on a file's kind alone, word for word as the
// parser gives them, so a file it will never read is marked when it is added rather than
// when someone asks for its text. Images are read through text recognition.
const OLD_FORMATS: Record<string, string> = {
  doc: "旧版 .doc 暂不支持，请先另存为 .docx",
  ppt: "旧版 .ppt 暂不支持，请先另存为 .pptx",
};
const READABLE = new Set([
  ...["pdf", "pptx", "docx", "txt", "md", "csv", "json", "rtf", "odt"],
  ...["png", "jpg", "jpeg", "bmp", "gif", "webp"],
]);
const UNSUPPORTED = "V0.9A 支持 PDF、PPTX、DOCX、TXT、Markdown、CSV、JSON、RTF 和 ODT；其他格式将在后续加入";

// `extension`: the file record's, lower case without the dot ("file" when it has none).
export function parserRefusal(extension: string | undefined): string {
  const kind = (extension ?? "").toLowerCase();
  if (READABLE.has(kind)) return "";
  return OLD_FORMATS[kind] ?? UNSUPPORTED;
}
