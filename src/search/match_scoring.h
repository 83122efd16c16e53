#pragma once
// The explainable relevance score of a paper record against a query, and the matching
// primitives it rests on. A word character is a Unicode letter or number or the underscore;
// everything else separates words. Comparisons use full Unicode case folding.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace mirandel::search {

// Case-folded with every non-word character and underscore removed ("Deep-Learning" ->
// "deeplearning").
std::string _compact_match_text(std::string_view value);
// Case-folded, each run of non-word characters and underscores one blank, trimmed
// ("Deep-Learning, Inc." -> "deep learning inc").
std::string _search_match_text(std::string_view value);
// Whether `term` occurs in `text` (already in search-match form). Terms of plain ASCII
// letters and digits match whole words or phrases only; any other term matches as a
// substring once blanks are removed from both, which suits scripts written without blanks.
bool _term_in_match_text(std::string_view term, std::string_view text);
// Terms trimmed and collapsed, empty ones and repeats (by compact form) left out, in order.
// A single value counts as a list of one; null elements count as empty.
std::vector<std::string> _normalize_match_terms(const Json& values);

struct MatchCoverage {
  double fraction = 0.0;
  std::vector<std::string> matched;  // in term order
};
MatchCoverage _match_coverage(const std::vector<std::string>& terms, std::string_view text);

// {match_score, match_reasons, matched_terms, match_scope} of `paper` against `query`.
// 100 only when the whole query is a phrase of the title or abstract; otherwise weighted
// term coverage (core terms count more, titles more than abstracts), at most 99.
Json score_paper_match(std::string_view query, const Json& paper, const Json& core_terms = nullptr,
                       const Json& expanded_terms = nullptr);

}  // namespace mirandel::search
