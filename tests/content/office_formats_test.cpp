// DOCX, PPTX and ODT: what each contributes, in which order and under which label, and how
// damaged or hostile packages end.
#include <gtest/gtest.h>

#include "content/damaged_document.h"
#include "content/docx_reader.h"
#include "content/zip_reader.h"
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

constexpr const char* DOCX_DAMAGED = "DOCX 无法读取，文件可能损坏";
constexpr const char* PPTX_DAMAGED = "PPTX 无法读取，文件可能损坏";
constexpr const char* ODT_DAMAGED = "ODT 文件无法读取，文件可能损坏";

struct Package : ::testing::Test {
  TempDir dir;
  std::filesystem::path write(const std::string& name, const ZipEntries& entries) {
    write_zip(dir / name, entries);
    return dir / name;
  }
  Sections parse(const std::string& name, const ZipEntries& entries) {
    return sections_of(parse_document(write(name, entries).string()));
  }
};

using Docx = Package;
using Pptx = Package;
using Odt = Package;
using HostilePackage = Package;

TEST_F(Docx, GroupsBodyParagraphsUnderTheirHeadings) {
  std::string body = docx_paragraph("Before any heading") + docx_paragraph("   ") + docx_paragraph("  second line ") +
                     docx_paragraph("  Intro  ", "1") + docx_paragraph("Body one") + docx_paragraph("Body two") +
                     docx_paragraph("Empty chapter", "2") + docx_paragraph("Methods", "2") +
                     docx_paragraph("Quoted", "HeadingQuote") + docx_paragraph("Closing", "1");
  EXPECT_EQ(
      parse("report.docx", docx_package(body)),
      (Sections{{"正文", "Before any heading\nsecond line"}, {"Intro", "Body one\nBody two"}, {"Methods", "Quoted"}}));
}

TEST_F(Docx, HeadingFirstThenBodyGivesOneSection) {
  std::string body = docx_paragraph("Intro", "1") + docx_paragraph("a") + docx_paragraph("b");
  Json record = parse_document(write("intro.docx", docx_package(body)).string());
  EXPECT_EQ(sections_of(record), (Sections{{"Intro", "a\nb"}}));
  EXPECT_EQ(record["section_count"], 1);
}

TEST_F(Docx, WithoutStylesNothingIsAHeading) {
  std::string body = docx_paragraph("Intro", "1") + docx_paragraph("text");
  EXPECT_EQ(parse("plain.docx", docx_package(body, "")), (Sections{{"正文", "Intro\ntext"}}));
}

TEST_F(Docx, ParagraphTextIsWhatWordShows) {
  std::string paragraph =
      "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/><w:t>C</w:t><w:br w:type=\"page\"/><w:noBreakHyphen/></w:r>"
      "<w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink>"
      "<w:del><w:r><w:delText>deleted</w:delText></w:r></w:del><w:ins><w:r><w:t>+new</w:t></w:r></w:ins>"
      "<w:r><w:instrText>PAGE</w:instrText></w:r>"
      "<w:r><w:drawing><wp:inline xmlns:wp=\"x\"><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent>"
      "</wp:inline></w:drawing></w:r></w:p>";
  EXPECT_EQ(parse("runs.docx", docx_package(paragraph)), (Sections{{"正文", "A\tB\nC-link+new"}}));
}

TEST_F(Docx, TablesFollowTheBodyWithEmptyRowsDropped) {
  std::string body = docx_paragraph("Text") + docx_table({{" a ", "", "c"}, {"", " ", ""}, {"|", ""}, {"d", "e"}}) +
                     docx_table({{"", ""}}) + docx_paragraph("More", "1") + docx_paragraph("after") +
                     docx_table({{"x"}});
  EXPECT_EQ(parse("tables.docx", docx_package(body)),
            (Sections{{"正文", "Text"}, {"More", "after"}, {"表格 1", "a |  | c\nd | e"}, {"表格 3", "x"}}));
}

TEST_F(Docx, TableCellsKeepTheirOwnParagraphsOnly) {
  std::string nested = docx_table({{"inner"}});
  std::string table = "<w:tbl><w:tr><w:tc>" + docx_paragraph("first") + docx_paragraph("second") + nested +
                      "</w:tc><w:tc>" + docx_paragraph("z") + "</w:tc></w:tr></w:tbl>";
  EXPECT_EQ(parse("cells.docx", docx_package(table)), (Sections{{"表格 1", "first\nsecond | z"}}));
}

TEST_F(Docx, DamagedPackagesFail) {
  write_bytes(dir / "text.docx", "this is not a zip archive");
  EXPECT_EQ(parse_error(dir / "text.docx"), DOCX_DAMAGED);
  EXPECT_EQ(parse_error(write("nodoc.docx", {{"word/other.xml", "<x/>"}})), DOCX_DAMAGED);
  ZipEntries broken = docx_package(docx_paragraph("x"));
  broken[3].second = "<w:document><w:body><w:p>";
  EXPECT_EQ(parse_error(write("broken.docx", broken)), DOCX_DAMAGED);
  ZipEntries no_body = docx_package("");
  no_body[3].second = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>";
  EXPECT_EQ(parse_error(write("nobody.docx", no_body)), DOCX_DAMAGED);
  EXPECT_EQ(parse_error(write("empty.docx", docx_package(docx_paragraph(" ")))), NO_TEXT);
}

TEST_F(Pptx, SlidesFollowThePresentationOrderNotTheFileNames) {
  std::vector<std::string> slides = {pptx_shape({"file one"}), pptx_shape({"file two"}), pptx_shape({"file three"})};
  EXPECT_EQ(parse("order.pptx", pptx_package(slides, {3, 1, 2})),
            (Sections{{"第 1 张幻灯片", "file three"}, {"第 2 张幻灯片", "file one"}, {"第 3 张幻灯片", "file two"}}));
}

TEST_F(Pptx, TopLevelShapesWithTextFramesInShapeOrder) {
  std::string slide =
      pptx_shape({"  Title  "}) + pptx_group(pptx_shape({"grouped"})) + pptx_table("cell") +
      "<p:pic><p:nvPicPr><p:cNvPr id=\"7\" name=\"Picture\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr></p:pic>" +
      pptx_shape({"", " "}) + pptx_shape({"line one", "", "line two"});
  std::vector<std::string> slides = {slide, pptx_table("only a table"), pptx_shape({"last"})};
  EXPECT_EQ(parse("shapes.pptx", pptx_package(slides, {1, 2, 3})),
            (Sections{{"第 1 张幻灯片", "Title\nline one\nline two"}, {"第 3 张幻灯片", "last"}}));
}

TEST_F(Pptx, LineBreakInsideAParagraph) {
  std::string shape =
      "<p:sp><p:txBody><a:p><a:r><a:t>up</a:t></a:r><a:br/><a:r><a:t>down</a:t></a:r>"
      "<a:fld id=\"1\" type=\"slidenum\"><a:t>7</a:t></a:fld></a:p></p:txBody></p:sp>";
  EXPECT_EQ(parse("br.pptx", pptx_package({shape}, {1})), (Sections{{"第 1 张幻灯片", "up\ndown7"}}));
}

TEST_F(Pptx, DamagedPackagesFail) {
  write_bytes(dir / "fake.pptx", "%PDF-1.4 not a presentation");
  EXPECT_EQ(parse_error(dir / "fake.pptx"), PPTX_DAMAGED);
  ZipEntries dangling = pptx_package({pptx_shape({"x"})}, {1, 2});
  EXPECT_EQ(parse_error(write("dangling.pptx", dangling)), PPTX_DAMAGED);
  ZipEntries missing_slide = pptx_package({pptx_shape({"x"})}, {1});
  missing_slide.pop_back();
  EXPECT_EQ(parse_error(write("missing.pptx", missing_slide)), PPTX_DAMAGED);
}

// A word-processing package renamed to .pptx is not a presentation without slides; an
// empty presentation still is one.
TEST_F(Pptx, PackageWithoutAPresentationIsDamaged) {
  EXPECT_EQ(parse_error(write("renamed.pptx", docx_package(docx_paragraph("text")))), PPTX_DAMAGED);
  EXPECT_EQ(parse_error(write("renamed_odt.pptx", odt_package("<text:p>text</text:p>"))), PPTX_DAMAGED);
  EXPECT_EQ(parse_error(write("no_slides.pptx", pptx_package({}, {}))), NO_TEXT);
}

TEST_F(Odt, ParagraphsInDocumentOrderWithNestedTextTwice) {
  std::string body =
      "<text:h text:outline-level=\"1\">Heading is skipped</text:h>"
      "<text:p>  Hello <text:span>bold</text:span> <text:s/>world </text:p>"
      "<text:p>   </text:p>"
      "<text:p>Before<draw:frame><draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame>after</text:p>"
      "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>"
      "<p>no namespace</p><x xmlns=\"urn:other\"><p>default namespace</p></x>";
  EXPECT_EQ(parse("doc.odt", odt_package(body)),
            (Sections{{"全文", "Hello bold world\nBeforeboxedafter\nboxed\nitem\ndefault namespace"}}));
}

TEST_F(Odt, UnreadableContentFails) {
  EXPECT_EQ(parse_error(write("nocontent.odt", {{"mimetype", "x"}})), ODT_DAMAGED);
  EXPECT_EQ(parse_error(write("malformed.odt", {{"content.xml", "<a><b></a>"}})), ODT_DAMAGED);
  write_bytes(dir / "plain.odt", "plain text");
  EXPECT_EQ(parse_error(dir / "plain.odt"), ODT_DAMAGED);
  EXPECT_EQ(parse_error(write("empty.odt", odt_package("<text:p> </text:p>"))), NO_TEXT);
}

TEST_F(HostilePackage, ZipBombEndsAsADamagedFile) {
  std::string document = docx_package("")[3].second;
  document.insert(document.find("<w:sectPr"), std::string(201'000'000, ' '));
  ZipEntries entries = docx_package("");
  entries[3].second = std::move(document);
  EXPECT_EQ(parse_error(write("bomb.docx", entries)), DOCX_DAMAGED);
}

TEST_F(HostilePackage, XmlWithTooManyNodesEndsAsADamagedFile) {
  std::string many;
  many.reserve(13'000'000 * 4);
  for (int i = 0; i < 13'000'000; ++i) many += "<a/>";
  EXPECT_EQ(parse_error(write("nodes.docx", docx_package(docx_paragraph("x") + many))), DOCX_DAMAGED);
}

TEST_F(HostilePackage, DeepNestingIsReadWithoutRecursion) {
  const int depth = 1'000'000;
  std::string nested;
  for (int i = 0; i < depth; ++i) nested += "<w:p>";
  nested += "<w:r><w:t>deep</w:t></w:r>";
  for (int i = 0; i < depth; ++i) nested += "</w:p>";
  EXPECT_EQ(parse("deep.docx", docx_package(nested)), (Sections{{"正文", "deep"}}));

  std::string paragraphs;
  for (int i = 0; i < 100'000; ++i) paragraphs += "<text:p>";
  paragraphs += "x";
  for (int i = 0; i < 100'000; ++i) paragraphs += "</text:p>";
  Json record = parse_document(write("deep.odt", odt_package(paragraphs)).string());
  EXPECT_EQ(record["character_count"], 2 * 100'000 - 1);
}

// The package limits of a parse reach the archive and every XML part read from it.
TEST_F(HostilePackage, ParseLimitsCapMembersAndXmlNodes) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += docx_paragraph("paragraph " + std::to_string(i));
  auto docx = write("many.docx", docx_package(body));
  EXPECT_EQ(parse_error(docx), "");
  EXPECT_EQ(parse_error(docx, {.package = {.xml_nodes = 200}}), DOCX_DAMAGED);
  EXPECT_EQ(parse_error(docx, {.package = {.member_bytes = 1000}}), DOCX_DAMAGED);
  EXPECT_EQ(parse_error(docx, {.package = {.total_bytes = 3000}}), DOCX_DAMAGED);

  auto odt = write("many.odt", odt_package("<text:p>one</text:p><text:p>two</text:p>"));
  EXPECT_EQ(parse_error(odt), "");
  EXPECT_EQ(parse_error(odt, {.package = {.xml_nodes = 10}}), ODT_DAMAGED);
}

TEST(ZipArchive, CapsWhatOneMemberAndTheWholeArchiveExpandTo) {
  TempDir dir;
  write_zip(dir / "a.zip", {{"one", std::string(1000, 'x')}, {"two", std::string(1000, 'y')}});
  auto small_members = content::ZipArchive::open(dir / "a.zip", {.member_bytes = 999, .total_bytes = 10'000});
  EXPECT_THROW(small_members->read("one"), content::DamagedDocument);

  auto small_total = content::ZipArchive::open(dir / "a.zip", {.member_bytes = 1000, .total_bytes = 1500});
  EXPECT_EQ(small_total->read("one").size(), 1000u);
  EXPECT_THROW(small_total->read("two"), content::DamagedDocument);
  EXPECT_FALSE(small_total->read_optional("three").has_value());
}

TEST(ZipArchive, CorruptMemberDataIsDamage) {
  TempDir dir;
  std::string payload(4096, 'z');
  write_zip(dir / "c.zip", {{"member", payload}});
  std::string bytes = mirandel::testing::read_text(dir / "c.zip");
  // Flip bytes inside the compressed data (after the 30-byte local header and the name).
  for (size_t i = 40; i < 48 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  auto archive = content::ZipArchive::from_bytes(bytes);
  EXPECT_THROW(archive->read("member"), content::DamagedDocument);
}

}  // namespace
