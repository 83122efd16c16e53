// The relevance score and its matching rules.
#include "search/match_scoring.h"

#include <gtest/gtest.h>

#include "search/match_scoring_internal.h"

namespace mirandel::search {
namespace {

// One row of the scoring table: the four inputs of score_paper_match, then the four values its
// result must hold. The name is printed when a check fails, so it states the rule the row pins
// down.
struct ScoreCase {
  const char* name;
  const char* query;
  // The doubled braces in the rows build an object: {{"title", "T"}} is a list of one key and
  // value pair, which Json turns into {"title": "T"}.
  Json paper;
  // Null means no core terms were given, and the query then stands in as the only term.
  Json core_terms;
  Json expanded_terms;
  // 100 is kept for a query found whole as a phrase; term coverage alone stops at 99. Exact halves
  // round to the even neighbour, so 27.5 becomes 28 but 2.5 becomes 2.
  int score;
  Json reasons;
  // Terms are listed per field, so one found in both title and abstract appears twice. The list is
  // not cut at four as the reasons are. Rows that expect nothing write Json::array(), because
  // empty braces would make a null and not an empty list.
  Json matched;
  // The title wins when both fields match; "metadata" stands for no match in either.
  const char* scope;
};

TEST(ScorePaperMatch, ScoresTheDocumentedExamples) {
  const Json attention{{"title", "Attention Is All You Need"}, {"abstract", "Transformers."}};
  const Json graph{{"title", "Graph methods"}, {"abstract", "Nothing relevant here."}};
  // Title and abstract each contain all four terms, yet neither has the words "graph learning
  // neural" in that order. That gives full coverage without a phrase match.
  const Json full{{"title", "Neural networks for graph learning"},
                  {"abstract", "We study graph learning with neural networks and embeddings."}};
  const ScoreCase cases[] = {
      {"whole query in title",
       "attention is all you need",
       attention,
       nullptr,
       nullptr,
       100,
       {"原始查询完整命中标题"},
       {"attention is all you need"},
       "title"},
      {"phrase inside title",
       " all you ",
       attention,
       nullptr,
       nullptr,
       100,
       {"原始查询完整命中标题"},
       {"all you"},
       "title"},
      {"partial word is no phrase",
       "you nee",
       attention,
       nullptr,
       nullptr,
       0,
       {"未检测到可验证的关键词命中"},
       Json::array(),
       "metadata"},
      {"whole query in abstract",
       "transformers",
       attention,
       nullptr,
       nullptr,
       100,
       {"原始查询完整命中摘要"},
       {"transformers"},
       "abstract"},
      {"punctuation is a word break",
       "deep-learning",
       {{"title", "Deep Learning"}},
       nullptr,
       nullptr,
       100,
       {"原始查询完整命中标题"},
       {"deep-learning"},
       "title"},
      {"whole-word rule for ASCII",
       "ai",
       {{"title", "Said and done"}},
       nullptr,
       nullptr,
       0,
       {"未检测到可验证的关键词命中"},
       Json::array(),
       "metadata"},
      {"substring rule for Chinese",
       "深度学习",
       {{"title", "基于深度学习的图像识别"}},
       nullptr,
       nullptr,
       100,
       {"原始查询完整命中标题"},
       {"深度学习"},
       "title"},
      {"half the core terms in the title rounds 27.5 to 28",
       "graph network",
       graph,
       {"graph", "network"},
       nullptr,
       28,
       {"核心词命中标题：graph"},
       {"graph"},
       "title"},
      {"half the expanded terms in the abstract rounds 2.5 to 2",
       "zzz",
       {{"title", "T"}, {"abstract", "alpha"}},
       {"zzz"},
       {"alpha", "beta"},
       2,
       {"扩展词命中摘要：alpha"},
       {"alpha"},
       "abstract"},
      {"full coverage without the phrase stays below 100",
       "graph learning neural",
       full,
       {"graph", "learning"},
       {"neural", "networks"},
       99,
       {"核心词命中标题：graph, learning", "核心词命中摘要：graph, learning", "扩展词命中标题：neural, networks",
        "扩展词命中摘要：neural, networks"},
       {"graph", "learning", "graph", "learning", "neural", "networks", "neural", "networks"},
       "title"},
      {"expanded term equal to a core term is dropped",
       "zzz",
       {{"title", "Neural net"}},
       {"neural net"},
       {"Neural-Net"},
       55,
       {"核心词命中标题：neural net"},
       {"neural net"},
       "title"},
      {"no core terms: the query is the only term",
       "quantum gravity",
       {{"title", "Classical optics"}},
       nullptr,
       nullptr,
       0,
       {"未检测到可验证的关键词命中"},
       Json::array(),
       "metadata"},
      {"reasons name at most four terms",
       "q",
       {{"title", "a b c d e"}},
       {"a", "b", "c", "d", "e"},
       nullptr,
       55,
       {"核心词命中标题：a, b, c, d"},
       {"a", "b", "c", "d", "e"},
       "title"},
  };
  for (const auto& c : cases) {
    // Kept non-const so that operator[] on a missing key yields null and fails the comparison.
    Json result = score_paper_match(c.query, c.paper, c.core_terms, c.expanded_terms);
    EXPECT_EQ(result["match_score"], c.score) << c.name;
    EXPECT_EQ(result["match_reasons"], c.reasons) << c.name;
    EXPECT_EQ(result["matched_terms"], c.matched) << c.name;
    EXPECT_EQ(result["match_scope"], c.scope) << c.name;
    // Catches extra keys, which the four lookups above would not notice.
    EXPECT_EQ(result.size(), 4u) << c.name;
  }
}

TEST(MatchText, FoldsCaseAndTurnsPunctuationIntoWordBreaks) {
  // The comma and the blank after it collapse into one break, and the final period leaves no
  // trailing blank.
  EXPECT_EQ(_search_match_text("Deep-Learning, Inc."), "deep learning inc");
  EXPECT_EQ(_search_match_text("snake_case  STRASSE"), "snake case strasse");
  EXPECT_EQ(_search_match_text("Straße"), "strasse");  // full case folding
  // The compact form drops the breaks as well, so differently spaced or hyphenated spellings
  // become equal.
  EXPECT_EQ(_compact_match_text("Deep-Learning, Inc."), "deeplearninginc");
  EXPECT_EQ(_compact_match_text(""), "");
  // Combining marks separate words like any other non-letter.
  EXPECT_EQ(_search_match_text("cafe\u0301 au lait"), "cafe au lait");
}

TEST(MatchText, AsciiTermsMatchWholeWordsOthersAsSubstrings) {
  const std::string text = _search_match_text("基于 深度 学习的 GPT-4 models, 2nd edition");
  // The term is normalized too: "GPT 4" and "GPT-4" both become "gpt 4".
  EXPECT_TRUE(_term_in_match_text("GPT 4", text));
  EXPECT_TRUE(_term_in_match_text("models", text));
  EXPECT_FALSE(_term_in_match_text("model", text));
  // The only 2 in the text begins "2nd", so it is not a whole word.
  EXPECT_FALSE(_term_in_match_text("2", text));
  EXPECT_TRUE(_term_in_match_text("深度学习", text));  // blanks ignored outside ASCII
  EXPECT_FALSE(_term_in_match_text("", text));
  EXPECT_FALSE(_term_in_match_text("x", ""));
  // A later occurrence can match when an earlier one is inside a word.
  EXPECT_TRUE(_term_in_match_text("net", _search_match_text("network net")));
}

TEST(MatchTerms, NormalizeDeduplicatesByCompactForm) {
  // The first spelling is kept with its case, trimmed and with inner blanks collapsed.
  // "deep-learning" shares the compact form "deeplearning" and is dropped, as are the null and the
  // empty string.
  EXPECT_EQ(_normalize_match_terms(Json::array({" Deep  learning ", "deep-learning", nullptr, "", "GAN"})),
            (std::vector<std::string>{"Deep learning", "GAN"}));
  // A bare string counts as one term and is not split at blanks.
  EXPECT_EQ(_normalize_match_terms(Json("single term")), std::vector<std::string>{"single term"});
  EXPECT_TRUE(_normalize_match_terms(Json()).empty());

  // "graph" and "network" are found and "tree" is not, giving 2 of 3, with the matches in the
  // order of the terms.
  MatchCoverage coverage = _match_coverage({"graph", "tree", "network"}, "graph network");
  EXPECT_DOUBLE_EQ(coverage.fraction, 2.0 / 3.0);
  EXPECT_EQ(coverage.matched, (std::vector<std::string>{"graph", "network"}));
  // An empty term list must give zero, not the result of dividing 0 by 0.
  EXPECT_EQ(_match_coverage({}, "x").fraction, 0.0);
  EXPECT_TRUE(_match_coverage({"x"}, "").matched.empty());
}

}  // namespace
}  // namespace mirandel::search
