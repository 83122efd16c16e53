#pragma once
// Internals of match scoring, reached on purpose by the search sources that share them and by tests.
#include "search/match_scoring.h"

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

MatchCoverage _match_coverage(const std::vector<std::string>& terms, std::string_view text);

}  // namespace mirandel::search
