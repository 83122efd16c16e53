#pragma once
// The explainable relevance score of a paper record against a query, and the matching
// primitives it rests on. A word character is a Unicode letter or number or the underscore;
// everything else separates words. Comparisons use full Unicode case folding.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace mirandel::search {

struct MatchCoverage {
  double fraction = 0.0;
  std::vector<std::string> matched;  // in term order
};

// {match_score, match_reasons, matched_terms, match_scope} of `paper` against `query`.
// 100 only when the whole query is a phrase of the title or abstract; otherwise weighted
// term coverage (core terms count more, titles more than abstracts), at most 99.
Json score_paper_match(std::string_view query, const Json& paper, const Json& core_terms = nullptr,
                       const Json& expanded_terms = nullptr);

}  // namespace mirandel::search
