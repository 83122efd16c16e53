// Text-based kinds: TXT, Markdown, CSV, JSON and RTF, the choice of reader by extension, and
// the messages for files that cannot be parsed.
#include <gtest/gtest.h>

#include "content/csv_reader.h"
#include "content/rtf_reader.h"
#include "content/utf8_decoding.h"
#include "core/errors.h"
#include "core/text.h"
#include "parser_test_support.h"
#include "support/temp_dir.h"

using namespace mirandel;
using content::parse_document;
using mirandel::testing::NO_TEXT;
using mirandel::testing::parse_error;
using mirandel::testing::Sections;
using mirandel::testing::sections_of;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

constexpr const char* UNSUPPORTED =
    "V0.9A 支持 PDF、PPTX、DOCX、TXT、Markdown、CSV、JSON、RTF 和 ODT；其他格式将在后续加入";

Sections parse_text(const std::string& name, const std::string& content) {
  TempDir dir;
  write_text(dir / name, content);
  return sections_of(parse_document((dir / name).string()));
}

TEST(DocumentKind, ComesFromTheLastExtensionIgnoringCase) {
  TempDir dir;
  for (const char* name : {"Notes.MD", "readme.Txt", "a.b.md"}) {
    write_text(dir / name, "# Title\n");
    Json record = parse_document((dir / name).string());
    EXPECT_EQ(sections_of(record), (Sections{{"全文", "# Title"}})) << name;
  }
}

struct FailureCase {
  const char* name;
  std::string file_name;  // created with some text unless empty
  std::string message;
};

class ParseFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailure, NamesTheProblem) {
  TempDir dir;
  if (!GetParam().file_name.empty()) write_text(dir / GetParam().file_name, "some text\n");
  std::string path = GetParam().file_name.empty() ? (dir / "gone.txt").string() : (dir / GetParam().file_name).string();
  EXPECT_EQ(parse_error(path), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseFailure,
    ::testing::Values(FailureCase{"missing_file", "", "原文件已移动或不存在"},
                      FailureCase{"old_powerpoint", "slides.ppt", "旧版 .ppt 暂不支持，请先另存为 .pptx"},
                      FailureCase{"old_word", "Thesis.DOC", "旧版 .doc 暂不支持，请先另存为 .docx"},
                      FailureCase{"zip_archive", "archive.zip", UNSUPPORTED},
                      FailureCase{"tar_gz_uses_last_extension", "notes.tar.gz", UNSUPPORTED},
                      FailureCase{"no_extension", "README", UNSUPPORTED},
                      FailureCase{"name_only_begins_with_a_dot", ".txt", UNSUPPORTED},
                      FailureCase{"trailing_dot", "notes.", UNSUPPORTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFailure, FolderOrEmptyPathIsNotAFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.txt");
  EXPECT_EQ(parse_error(dir / "folder.txt"), "原文件已移动或不存在");
  EXPECT_EQ(parse_error(""), "原文件已移动或不存在");
}

TEST(ParseFailure, IsAnInvalidValueError) {
  TempDir dir;
  EXPECT_THROW(parse_document((dir / "x.ppt").string()), ValidationError);
}

// Reading address 0 of the process's own memory fails with an I/O error, even for root.
TEST(ParseFailure, UnreadableTextFilePassesTheIoErrorThrough) {
  TempDir dir;
  std::filesystem::create_symlink("/proc/self/mem", dir / "memory.txt");
  EXPECT_THROW(parse_document((dir / "memory.txt").string()), IoError);
}

// Every kind refuses a file over its size cap before reading it; a file at the cap is read.
TEST(FileSize, OverItsKindsCapFailsBeforeReading) {
  TempDir dir;
  const content::ParseLimits one_mb{.pdf_file_mb = 1, .package_file_mb = 1, .text_file_mb = 1, .rtf_file_mb = 1};
  const std::string too_large = "文件过大（超过 1 MB），无法提取文字";
  for (const char* name : {"a.txt", "a.md", "a.csv", "a.json", "a.rtf", "a.pdf", "a.docx", "a.pptx", "a.odt"}) {
    write_text(dir / name, std::string(1024 * 1024, '1'));
    EXPECT_NE(parse_error(dir / name, one_mb), too_large) << name;
    write_text(dir / name, std::string(1024 * 1024 + 1, '1'));
    EXPECT_EQ(parse_error(dir / name, one_mb), too_large) << name;
  }
  // Each kind has its own cap.
  write_text(dir / "b.txt", std::string(1024 * 1024 + 1, 'b'));
  EXPECT_EQ(parse_error(dir / "b.txt", {.text_file_mb = 2}), "");
  EXPECT_EQ(parse_error(dir / "b.txt", {.text_file_mb = 1, .rtf_file_mb = 2}), too_large);
}

TEST(PlainText, EmptyOrBlankFileHasNoText) {
  TempDir dir;
  write_text(dir / "empty.txt", "");
  write_text(dir / "blank.md", "  \n\t\n\u3000\r\n");
  EXPECT_EQ(parse_error(dir / "empty.txt"), NO_TEXT);
  EXPECT_EQ(parse_error(dir / "blank.md"), NO_TEXT);
}

TEST(PlainText, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(parse_text("bytes.txt", "caf\xe9 ok\n"), (Sections{{"全文", "caf\uFFFD ok"}}));
}

// Large files are decoded a piece at a time; the pieces must not change the result.
TEST(PlainText, DecodingLargeInvalidTextMatchesDecodingItWhole) {
  std::string bytes;
  for (int i = 0; bytes.size() < 3'500'000; ++i) {
    bytes += i % 7 == 0 ? "\xe4\xb8" : "中文\xff";  // a cut-off sequence, then valid text and a stray byte
    if (i % 5 == 0) bytes += "ascii ";
    if (i % 11 == 0) bytes += std::string(300, '\x80');
  }
  EXPECT_EQ(content::lossy_utf8(bytes), text::to_valid_utf8(bytes));
}

TEST(PlainText, ByteOrderMarkIsNotText) {
  for (const char* name : {"a.txt", "a.md", "a.rtf"}) {
    EXPECT_EQ(parse_text(name, "\xEF\xBB\xBFHello"), (Sections{{"全文", "Hello"}})) << name;
  }
  EXPECT_EQ(parse_text("a.csv", "\xEF\xBB\xBF\"q\",x"), (Sections{{"第 1 行", "q | x"}}));
  EXPECT_EQ(parse_text("a.json", "\xEF\xBB\xBF[1]"), (Sections{{"全文", "[\n1\n]"}}));
}

// Exactly 1 000 000 characters is marked truncated though nothing was cut; more is cut to the
// budget and later sections are dropped.
TEST(PlainText, BoundaryOfTheCharacterBudget) {
  TempDir dir;
  write_text(dir / "exact.txt", std::string(999'997, 'a') + "\n  \n中b\n");
  Json exact = parse_document((dir / "exact.txt").string());
  EXPECT_EQ(exact["character_count"], 1'000'000);
  EXPECT_EQ(exact["truncated"], true);
  EXPECT_EQ(exact["sections"][0]["text"].get<std::string>().substr(999'997), "\n中b");

  write_text(dir / "one_more.txt", std::string(1'000'001, 'a'));
  Json one_more = parse_document((dir / "one_more.txt").string());
  EXPECT_EQ(one_more["character_count"], 1'000'000);
  EXPECT_EQ(one_more["truncated"], true);
  EXPECT_EQ(one_more["sections"][0]["text"], std::string(1'000'000, 'a'));

  // The cut falls just after a line feed, which is trimmed away; the record is still full.
  write_text(dir / "after_line_feed.txt", std::string(999'999, 'a') + "\nbc");
  Json trimmed = parse_document((dir / "after_line_feed.txt").string());
  EXPECT_EQ(trimmed["character_count"], 999'999);
  EXPECT_EQ(trimmed["truncated"], true);

  write_text(dir / "rows.csv", std::string(999'999, 'a') + "\nbb\ncc\n");
  Json rows = parse_document((dir / "rows.csv").string());
  EXPECT_EQ(rows["character_count"], 1'000'000);
  EXPECT_EQ(sections_of(rows)[1], (std::pair<std::string, std::string>{"第 2 行", "b"}));
  EXPECT_EQ(rows["section_count"], 2);

  write_text(dir / "under.txt", std::string(999'999, 'a'));
  EXPECT_EQ(parse_document((dir / "under.txt").string())["truncated"], false);
}

TEST(Csv, RowsAreNumberedAsTheReaderYieldsThem) {
  EXPECT_EQ(parse_text("t.csv", "\na,,b\n"), (Sections{{"第 2 行", "a | b"}}));
  // A quoted field spanning lines is one row; blank and all-empty rows still count.
  EXPECT_EQ(parse_text("t.csv", "\"multi\nline\", x \r\n , ,\r\n\r\n\"say \"\"hi\"\"\",\"a,b\"\nlast"),
            (Sections{{"第 1 行", "multi\nline | x"}, {"第 4 行", "say \"hi\" | a,b"}, {"第 5 行", "last"}}));
}

// Cells past the cap are dropped, but their quotes still decide where the row ends.
TEST(Csv, CellsPastTheCapAreDropped) {
  std::vector<std::vector<std::string>> rows;
  content::read_csv(
      "a,b,c,d\nx,y,\"dropped,\nstill dropped\",z\ne",
      [&](const std::vector<std::string>& cells) {
        rows.push_back(cells);
        return true;
      },
      2);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"a", "b"}, {"x", "y"}, {"e"}}));

  TempDir dir;
  write_text(dir / "wide.csv", "a,b\n,,,,c\nd");
  EXPECT_EQ(sections_of(parse_document((dir / "wide.csv").string(), {.csv_cells_per_row = 1})),
            (Sections{{"第 1 行", "a"}, {"第 3 行", "d"}}));
}

struct CsvCase {
  const char* name;
  std::string data;
  std::vector<std::vector<std::string>> rows;
};

class CsvReader : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvReader, SplitsLikeTheCommonDefaults) {
  std::vector<std::vector<std::string>> rows;
  content::read_csv(GetParam().data, [&](const std::vector<std::string>& cells) {
    rows.push_back(cells);
    return true;
  });
  EXPECT_EQ(rows, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Dialect, CsvReader,
                         ::testing::Values(CsvCase{"empty_data", "", {}},
                                           CsvCase{"trailing_line_break_adds_no_row", "a\n", {{"a"}}},
                                           CsvCase{"blank_lines_are_empty_rows", "x\n\n", {{"x"}, {}}},
                                           CsvCase{"line_ends", "a,b\r\nc\rd\n", {{"a", "b"}, {"c"}, {"d"}}},
                                           CsvCase{"empty_fields", "a,\n,", {{"a", ""}, {"", ""}}},
                                           CsvCase{"doubled_quote", "\"a\"\"b\"", {{"a\"b"}}},
                                           CsvCase{"quoted_line_break", "a,\"b\r\nc\"\r\n", {{"a", "b\r\nc"}}},
                                           CsvCase{"text_after_closing_quote", "\"ab\"cd,e", {{"abcd", "e"}}},
                                           CsvCase{"quote_inside_unquoted_field", "a\"b,c", {{"a\"b", "c"}}},
                                           CsvCase{"blank_before_quote_keeps_it", " \"a\" ,b", {{" \"a\" ", "b"}}},
                                           CsvCase{"unterminated_quote_runs_to_the_end", "\"abc\nd", {{"abc\nd"}}},
                                           CsvCase{"lone_quote", "\"", {{""}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Json, IsWrittenBackTwoSpacesPerLevelWithKeysInFileOrder) {
  // The written text's indentation is then trimmed away line by line like any other text.
  EXPECT_EQ(parse_text("d.json", R"({"zeta": [], "alpha": {"名": "中文", "n": [1, 2.5, true, null]}, "e": {}})"),
            (Sections{{"全文",
                       "{\n\"zeta\": [],\n\"alpha\": {\n\"名\": \"中文\",\n\"n\": "
                       "[\n1,\n2.5,\ntrue,\nnull\n]\n},\n\"e\": {}\n}"}}));
  EXPECT_EQ(parse_text("s.json", "\"just text\""), (Sections{{"全文", "\"just text\""}}));
}

TEST(Json, UnparsableOrTooDeepFails) {
  TempDir dir;
  write_text(dir / "bad.json", "{\"a\": 1,}");
  write_text(dir / "deep.json", std::string(5000, '[') + std::string(5000, ']'));
  write_text(dir / "empty.json", "");
  for (const char* name : {"bad.json", "deep.json", "empty.json"}) {
    EXPECT_EQ(parse_error(dir / name), "JSON 文件无法解析") << name;
  }
  write_text(dir / "ok_deep.json", std::string(900, '[') + "\"[[[\"" + std::string(900, ']'));
  EXPECT_EQ(parse_error(dir / "ok_deep.json"), "");
}

struct RtfCase {
  const char* name;
  std::string rtf;
  std::string text;  // after cleaning
};

class Rtf : public ::testing::TestWithParam<RtfCase> {};

TEST_P(Rtf, KeepsTheTextAndItsParagraphs) {
  EXPECT_EQ(parse_text("doc.rtf", GetParam().rtf), (Sections{{"全文", GetParam().text}}));
}

INSTANTIATE_TEST_SUITE_P(
    ControlWords, Rtf,
    ::testing::Values(RtfCase{"formatting_removed", R"({\rtf1 Hello \b world\b0 })", "Hello world"},
                      RtfCase{"par_is_a_line_break", R"({\rtf1 One\par Two})", "One\nTwo"},
                      RtfCase{"par_in_any_case_with_parameter", R"({\rtf1 A\PAR-1 B\pard C\Pars2 D})", "A\nB\nC\nD"},
                      RtfCase{"word_that_only_begins_with_par", R"({\rtf1 A \partightenfactor0 B})", "A B"},
                      RtfCase{"hex_escape_keeps_its_digits", R"({\rtf1 caf\'e9})", "cafe9"},
                      RtfCase{"backslash_line_break_is_a_paragraph", "{\\rtf1 One\\\nTwo\\\r\nThree}",
                              "One\nTwo\nThree"},
                      RtfCase{"escaped_braces_and_symbols", R"({\rtf1 a\{b\}c\~d})", "abcd"},
                      RtfCase{"source_line_breaks_separate_lines", "{\\rtf1 One\nTwo}", "One\nTwo"},
                      RtfCase{"escaped_non_ascii_character", "{\\rtf1 a\\中b}", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rtf, PassesRunInOrderOverTheWholeText) {
  // The first pass turns "\par" into a line feed; the second then removes the backslash of the
  // escaped backslash together with that line feed.
  EXPECT_EQ(content::rtf_to_text(R"(a\\par b)"), "ab");
  EXPECT_EQ(content::rtf_to_text("trailing\\"), "trailing");
}

}  // namespace
