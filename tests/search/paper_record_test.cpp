// The paper record helpers: building a record, cleaning, the result-count clamp, the usability
// filter and the identity key.
#include "search/paper_record.h"

#include <gtest/gtest.h>

#include "search/html_entities.h"
#include "search/paper_record_internal.h"

namespace mirandel::search {
namespace {

// One row of a text table. The loops stream the input into the failure message, so a failing row
// can be found without numbering the rows.
struct TextCase {
  const char* input;
  const char* expected;
};

// A "<" counts as markup only when a whole tag follows: "p < 0.05 and OR > 2" has a blank after it
// and "x<y" has no closing ">", so both stay. A removed tag leaves a blank ("line</p><p>break"
// gives "line break"), and blanks are collapsed and trimmed afterwards. The decoded "&nbsp;" is
// trimmed too, so the last row ends up empty.
TEST(CleanText, StripsTagShapedMarkupOnly) {
  const TextCase cases[] = {
      {"<jats:p>Deep <i>learning</i></jats:p>", "Deep learning"},
      {"  many \n\t blanks\u3000here  ", "many blanks here"},
      // Comparisons are not markup: the text between them must survive.
      {"p < 0.05 and OR > 2", "p < 0.05 and OR > 2"},
      {"a <= b >= c", "a <= b >= c"},
      {"x<y", "x<y"},
      {"keep <!-- note --> and <?pi x?> out", "keep and out"},
      {"line</p><p>break", "line break"},
      // Entities are decoded after tags are removed, so an encoded tag stays as text.
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"<p>&nbsp;</p>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.input), c.expected) << c.input;
}

// Non-text values are not converted: 42 does not become "42", and an array is not searched for its
// first string, which is the work of _first_text.
TEST(CleanText, NonTextValuesCleanToEmpty) {
  EXPECT_EQ(_clean_text(Json()), "");
  EXPECT_EQ(_clean_text(Json(42)), "");
  EXPECT_EQ(_clean_text(Json::array({"x"})), "");
  EXPECT_EQ(_clean_text(Json("<b>x</b>")), "x");
}

// A name is matched as far as it goes: "&notin;" is a full name and wins, while "&notit;" falls
// back to "not" and keeps "it;". Numbers that are no valid character (zero, a surrogate, beyond
// 0x10FFFF) become U+FFFD instead of vanishing, and a reference without a known name or any digits
// is left as typed.
TEST(CleanText, DecodesHtml5CharacterReferences) {
  const TextCase cases[] = {
      {"Caf&eacute; &amp; b&auml;r", "Café & bär"},
      {"&AMP &lt &copy 2024", "& < © 2024"},  // legacy names accepted without ";"
      {"&notit;", "¬it;"},                    // longest legacy prefix, rest kept
      {"&notin;", "∉"},
      {"&NotEqualTilde;", "\u2242\u0338"},  // two code points
      {"&#65;&#x42;&#X43", "ABC"},
      {"&#0; &#xD800; &#x110000;", "\uFFFD \uFFFD \uFFFD"},
      {"&#150;&#x80;", "–€"},  // the C1 range reads as Windows-1252
      {"&unknown; & &# &#x;", "&unknown; & &# &#x;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_references(c.input), c.expected) << c.input;
}

// Elements are cleaned before they are judged: null, the blanks and "<b></b>" all clean to
// nothing, so the fourth element is taken. A plain string works like a list of one.
TEST(FirstText, TakesFirstNonEmptyCleanedElement) {
  EXPECT_EQ(_first_text(Json::array({nullptr, "  ", "<b></b>", " Nature  Physics ", "Other"})), "Nature Physics");
  EXPECT_EQ(_first_text(Json::array({1, 2})), "");
  EXPECT_EQ(_first_text(Json("<i>Plain</i>")), "Plain");
  EXPECT_EQ(_first_text(Json()), "");
}

// Two outcomes must stay apart: a readable number is clamped to 1..20, an unreadable value gives
// the default of 10. The number 7.9 is truncated to 7, but the text "7.5" is not a whole number
// and gives 10, and true is not taken for 1. A text of twenty digits is too large for a 64-bit
// integer and must still read as "too large", giving 20 rather than 10.
TEST(NormalizeSearchLimit, ClampsAndFallsBack) {
  const std::pair<Json, int> cases[] = {
      {Json("7"), 7},
      {Json(" +7 "), 7},
      {Json(7.9), 7},
      {Json(0), 1},
      {Json(-3), 1},
      {Json(25), 20},
      {Json("abc"), 10},
      {Json(), 10},
      {Json("7.5"), 10},
      {Json(true), 10},
      {Json("-2"), 1},
      {Json(1e300), 20},
      {Json("99999999999999999999"), 20},
      {Json::array(), 10},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(normalize_search_limit(value), expected) << value.dump();
  // The second argument replaces the default for unreadable values.
  EXPECT_EQ(normalize_search_limit(Json(), 5), 5);
}

TEST(PrepareSearchKeyword, CollapsesBlanksAndRefusesEmpty) {
  EXPECT_EQ(prepare_search_keyword("  deep \t\n learning "), "deep learning");
  // The message is compared as well as the type, so the exception is caught by hand. FAIL() is
  // reached only if the call returns.
  try {
    prepare_search_keyword(" \t\n ");
    FAIL() << "an empty keyword must be refused";
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "请输入检索关键词");
  }
}

// Builds a record with the two fields the filter judges, plus a title by which the test tells the
// kept records apart.
Json record(const char* authors, const char* abstract, const char* title = "T") {
  return Json{{"title", title}, {"authors", authors}, {"abstract", abstract}};
}

// The limit counts kept records, not records read: "kept 1" is the first, the next six are
// dropped, and "kept 2" fills the limit of 2, so "kept 3" is left out although it is usable.
TEST(FilterUsableResults, DropsPlaceholdersAndStopsAtLimit) {
  Json results = Json::array({
      record("Ada", "Real abstract", "kept 1"),
      record("未知作者", "Real abstract"),
      record("Ada", "<p> </p>"),
      record("  ", "Real abstract"),
      record("Ada", "该数据源暂未提供摘要"),
      "not an object",
      Json{{"title", "no authors key"}, {"abstract", "x"}},
      record("Bob", "Another abstract", "kept 2"),
      record("Cy", "Third abstract", "kept 3"),
  });
  Json usable = filter_usable_results(results, 2);
  // Fatal on purpose, since the next lines index into the array.
  ASSERT_EQ(usable.size(), 2u);
  EXPECT_EQ(usable[0]["title"], "kept 1");
  EXPECT_EQ(usable[1]["title"], "kept 2");
  // Records pass unchanged, not cleaned.
  Json raw = Json::array({record(" <b>Ada</b> ", "x")});
  EXPECT_EQ(filter_usable_results(raw)[0]["authors"], " <b>Ada</b> ");
  EXPECT_TRUE(filter_usable_results(Json("not an array")).empty());
}

// The key prefers a DOI, lower-cased and without its closing dot, so "10.1000/ABC." and a resolver
// link to "10.1000/abc" meet in one key even under different titles. Without a DOI the title
// decides, and without a usable title the record itself does.
TEST(PaperIdentity, RecognisesOnePaperAcrossProviders) {
  Json by_doi{{"doi", "10.1000/ABC."}, {"title", "One"}};
  Json by_link{{"doi", ""}, {"detail_url", "https://doi.org/10.1000/abc"}, {"title", "Other"}};
  EXPECT_EQ(paper_identity(by_doi), "doi:10.1000/abc");
  EXPECT_EQ(paper_identity(by_link), "doi:10.1000/abc");

  Json punctuated{{"title", "Deep-Learning: A Review!"}};
  Json plain{{"title", "deep learning a review"}};
  // Case, blanks and punctuation are removed from the title, so spelling variants of the same
  // title merge.
  EXPECT_EQ(paper_identity(punctuated), "title:deeplearningareview");
  EXPECT_EQ(paper_identity(punctuated), paper_identity(plain));

  // Ten digits after "10." is no DOI; the title decides.
  EXPECT_EQ(paper_identity(Json{{"doi", "10.1234567890/x"}, {"title", "T"}}), "title:t");

  // " -- " has no letters or digits left to make a title key. Such records must not share one
  // empty key, or unrelated untitled papers would be merged.
  Json untitled_a{{"title", " -- "}};
  Json untitled_b{{"title", ""}};
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(paper_identity(untitled_a).rfind("record:", 0), 0u);
  EXPECT_NE(paper_identity(untitled_a), paper_identity(untitled_b));
  EXPECT_EQ(paper_identity(untitled_a), paper_identity(untitled_a));
}

TEST(MakePaperRecord, KeysInOrderDoiOnlyWhenReportedPlaceholdersForEmptyFields) {
  // The fields are given by position: title, doi, authors, journal, year, abstract, detail_url,
  // source. An empty doi and a nullopt doi differ: the first writes the key with an empty value,
  // the second writes no key. An empty detail_url stays empty, as a placeholder text there would
  // be taken for a link.
  struct Case {
    const char* name;
    PaperFields fields;
    Json record;
  };
  const Case cases[] = {
      {"every field given",
       {"T", "10.1/x", "Ada", "Acta", "2020", "Text", "https://doi.org/10.1/x", "Crossref"},
       Json{{"title", "T"},
            {"doi", "10.1/x"},
            {"authors", "Ada"},
            {"journal", "Acta"},
            {"year", "2020"},
            {"abstract", "Text"},
            {"detail_url", "https://doi.org/10.1/x"},
            {"source", "Crossref"}}},
      {"a reported but empty doi stays; empty fields read as placeholders",
       {"T", "", "", "", "", "", "", "OpenAlex"},
       Json{{"title", "T"},
            {"doi", ""},
            {"authors", "作者信息暂缺"},
            {"journal", "来源信息暂缺"},
            {"year", "年份暂缺"},
            {"abstract", "该数据源暂未提供摘要"},
            {"detail_url", ""},
            {"source", "OpenAlex"}}},
      {"no doi reported",
       {"T", std::nullopt, "Ada", "arXiv", "2021", "Text", "", "arXiv"},
       Json{{"title", "T"},
            {"authors", "Ada"},
            {"journal", "arXiv"},
            {"year", "2021"},
            {"abstract", "Text"},
            {"detail_url", ""},
            {"source", "arXiv"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as text: the order of the keys is part of the answer.
    EXPECT_EQ(make_paper_record(c.fields).dump(), c.record.dump());
  }
}

TEST(SourceLabel, KnownKeysHaveLabelsOthersShowThemselves) {
  EXPECT_EQ(source_label("semanticscholar"), "Semantic Scholar");
  EXPECT_EQ(source_label("arxiv"), "arXiv");
  EXPECT_EQ(source_label("foo"), "foo");
}

}  // namespace
}  // namespace mirandel::search
