// Cleaning section texts and bounding a record to its character budget.
#include "content/extraction_record.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "parser_test_support.h"

using namespace mirandel;
using content::ExtractionBuilder;
using mirandel::testing::Sections;
using mirandel::testing::sections_of;

namespace {

// One row of the cleaning table. The name becomes the suffix of the generated test's name, so it
// has to be unique in the table and made of letters, digits and underscores.
struct CleaningCase {
  const char* name;
  std::string raw;
  std::string cleaned;
};

class SectionCleaning : public ::testing::TestWithParam<CleaningCase> {};

TEST_P(SectionCleaning, SplitsTrimsAndDropsEmptyLines) {
  ExtractionBuilder builder;
  builder.add("全文", GetParam().raw);
  // A fatal check, because the next line indexes the first section and would have nothing to look
  // at if the text had cleaned to nothing.
  ASSERT_FALSE(builder.empty());
  EXPECT_EQ(builder.record("已提取")["sections"][0]["text"], GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    LineBoundariesAndWhiteSpace, SectionCleaning,
    ::testing::Values(CleaningCase{"crlf_and_cr", "a\r\nb\rc", "a\nb\nc"},
                      CleaningCase{"vertical_tab_and_form_feed", "a\vb\fc", "a\nb\nc"},
                      CleaningCase{"separators",
                                   "a\x1c"
                                   "b\x1d"
                                   "c\x1e"
                                   "d",
                                   "a\nb\nc\nd"},
                      CleaningCase{"next_line_line_and_paragraph_separators", "a\u0085b\u2028c\u2029d", "a\nb\nc\nd"},
                      CleaningCase{"unicode_white_space_trimmed", "\u3000\u00a0 a b\t\u2003\n", "a b"},
                      CleaningCase{"blank_lines_dropped", "\n\n  a\n \t \n\nb  \n\n", "a\nb"},
                      CleaningCase{"unit_separator_is_white_space_not_a_break",
                                   "\x1f"
                                   "a\x1f"
                                   "b\x1f",
                                   "a\x1f"
                                   "b"},
                      CleaningCase{"invalid_bytes_become_replacement",
                                   "a\xff\xfe"
                                   "b",
                                   "a\uFFFD\uFFFD"
                                   "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// The total covers the kept texts alone: 3 for "one" and 5 for "three" make 8, with nothing added
// for locations or for the section that was dropped.
TEST(ExtractionRecord, SkipsSectionsThatCleanToNothingWithoutCountingThem) {
  ExtractionBuilder builder;
  builder.add("第 1 页", "one");
  builder.add("第 2 页", " \n\u3000\n");
  builder.add("第 3 页", "three");
  Json record = builder.record("已提取");
  EXPECT_EQ(record["section_count"], 2);
  EXPECT_EQ(record["character_count"], 8);
  EXPECT_EQ(record["truncated"], false);
  EXPECT_EQ(sections_of(record), (Sections{{"第 1 页", "one"}, {"第 3 页", "three"}}));
  EXPECT_EQ(
      record.dump(),
      R"({"status":"已提取","character_count":8,"section_count":2,"truncated":false,"sections":[{"location":"第 1 页","text":"one"},{"location":"第 3 页","text":"three"}]})");
}

// After "abc" three of the six characters are left. The cut takes "de" and the line feed, then the
// line feed is trimmed, so the total is 5. The character this frees isn't given to the third
// section: once a text has been cut, later ones are dropped.
TEST(ExtractionRecord, FillingTheBudgetExactlyMarksTruncatedAndDropsLaterSections) {
  ExtractionBuilder builder(6);
  builder.add("a", "abc");
  builder.add("b", "de\nf");  // "de\nf" is four characters: one more than is left
  builder.add("c", "later");
  Json record = builder.record("已提取");
  EXPECT_EQ(sections_of(record), (Sections{{"a", "abc"}, {"b", "de"}}));
  EXPECT_EQ(record["character_count"], 5);
  EXPECT_EQ(record["truncated"], true);

  // Here 3 + 3 uses up the budget without cutting either text, and the record still counts as
  // truncated with "x" left out.
  ExtractionBuilder exact(6);
  exact.add("a", "abc");
  exact.add("b", "def");
  exact.add("c", "x");
  Json full = exact.record("已提取");
  EXPECT_EQ(sections_of(full), (Sections{{"a", "abc"}, {"b", "def"}}));
  EXPECT_EQ(full["character_count"], 6);
  EXPECT_EQ(full["truncated"], true);
}

// The limit is the whole record's budget, and each raw text is longer than it, so every row forces
// a cut.
struct CutCase {
  const char* name;
  size_t limit;
  std::string raw;
  std::string kept;
};

class CutToBudget : public ::testing::TestWithParam<CutCase> {};

// A cut counts code points and never leaves white space or a line feed at the end.
TEST_P(CutToBudget, KeepsACleanPrefix) {
  ExtractionBuilder builder(GetParam().limit);
  builder.add("全文", GetParam().raw);
  // One short section more, which must not appear even where trimming leaves the kept text below
  // the limit.
  builder.add("后续", "dropped");
  Json record = builder.record("已提取");
  ASSERT_EQ(record["section_count"], 1);
  EXPECT_EQ(record["sections"][0]["text"], GetParam().kept);
  // The expected count comes from code points, not bytes: "中文" counts as 2 although it takes six
  // bytes in UTF-8.
  EXPECT_EQ(record["character_count"], text::length(GetParam().kept));
  EXPECT_EQ(record["truncated"], true);
}

// Trimming comes after the cut, so the result can be much shorter than the limit. In the last row
// the first five characters are "ab" and three blanks, which leaves "ab".
INSTANTIATE_TEST_SUITE_P(Cuts, CutToBudget,
                         ::testing::Values(CutCase{"inside_a_word", 5, "abcdefgh", "abcde"},
                                           CutCase{"on_a_blank", 4, "abc def", "abc"},
                                           CutCase{"just_after_a_line_feed", 4, "abc\ndef", "abc"},
                                           CutCase{"multibyte_characters", 2, "中文字", "中文"},
                                           CutCase{"inner_blank_run", 5, "ab    cd", "ab"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
