// PDF pages through poppler, and files that only claim to be PDFs.
#include <gtest/gtest.h>

#include "content/pdf_reader.h"
#include "document_fixtures.h"
#include "parser_test_support.h"
#include "support/temp_dir.h"

using namespace mirandel;
using namespace mirandel::fixtures;
using content::parse_document;
using mirandel::testing::NO_TEXT;
using mirandel::testing::parse_error;
using mirandel::testing::Sections;
using mirandel::testing::sections_of;
using mirandel::testing::TempDir;

namespace {

constexpr const char* PDF_UNREADABLE = "PDF 无法读取，可能已加密或文件损坏";

TEST(Pdf, OneSectionPerPageWithTextAndPageNumbersKept) {
  TempDir dir;
  write_bytes(dir / "Three.PDF", make_pdf({"First page\nsecond line", "", "Third (page)"}));
  Json record = parse_document((dir / "Three.PDF").string());
  EXPECT_EQ(sections_of(record), (Sections{{"第 1 页", "First page\nsecond line"}, {"第 3 页", "Third (page)"}}));
  EXPECT_EQ(record["section_count"], 2);
}

TEST(Pdf, PagesWithoutTextGiveNoText) {
  TempDir dir;
  write_bytes(dir / "scan.pdf", make_pdf({"", ""}));
  EXPECT_EQ(parse_error(dir / "scan.pdf"), NO_TEXT);
}

TEST(Pdf, ManyPagesAreReadToTheLast) {
  TempDir dir;
  std::vector<std::string> pages;
  for (int i = 1; i <= 2000; ++i) pages.push_back("Page " + std::to_string(i));
  write_bytes(dir / "long.pdf", make_pdf(pages));
  Json record = parse_document((dir / "long.pdf").string());
  EXPECT_EQ(record["section_count"], 2000);
  EXPECT_EQ(record["sections"][1999]["location"], "第 2000 页");
  EXPECT_EQ(record["sections"][1999]["text"], "Page 2000");
}

TEST(Pdf, LockedDamagedOrFakeFilesFail) {
  TempDir dir;
  write_bytes(dir / "locked.pdf", make_pdf({"secret"}, {.locked = true}));
  write_bytes(dir / "fake.pdf", "PK\x03\x04 this is a zip, not a PDF");
  write_bytes(dir / "empty.pdf", "");
  for (const char* name : {"locked.pdf", "fake.pdf", "empty.pdf"}) {
    EXPECT_EQ(parse_error(dir / name), PDF_UNREADABLE) << name;
  }
}

// Pages past a full budget are not opened, so a broken one there no longer fails the
// document; before the budget is full it still does.
TEST(Pdf, BrokenPageAfterAFullBudgetIsNotOpened) {
  TempDir dir;
  std::string pdf = make_pdf({"First page", "Second page"});
  // Objects: catalog, page tree, font, then page and contents for each page; the second kid
  // now names an object that does not exist.
  size_t kid = pdf.find("6 0 R ]");
  ASSERT_NE(kid, std::string::npos);
  pdf.replace(kid, 1, "9");
  write_bytes(dir / "broken.pdf", pdf);

  content::ExtractionBuilder small(5);
  content::read_pdf(dir / "broken.pdf", small);
  EXPECT_EQ(sections_of(small.record("已提取")), (Sections{{"第 1 页", "First"}}));
  EXPECT_EQ(parse_error(dir / "broken.pdf"), PDF_UNREADABLE);
}

// Poppler rebuilds what it can of a cut file; whatever it makes of it ends in a message.
TEST(Pdf, TruncatedFileEndsInAMessage) {
  TempDir dir;
  std::string pdf = make_pdf({"alpha", "beta", "gamma"});
  for (size_t keep : {pdf.size() / 4, pdf.size() / 2, pdf.size() - 40}) {
    write_bytes(dir / "cut.pdf", pdf.substr(0, keep));
    std::string message = parse_error(dir / "cut.pdf");
    EXPECT_TRUE(message.empty() || message == PDF_UNREADABLE || message == NO_TEXT) << keep << ": " << message;
  }
}

}  // namespace
