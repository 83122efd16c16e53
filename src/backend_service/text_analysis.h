#pragma once
// Small, deterministic text analysis for the offline answers: sentences, key terms of mixed
// Chinese and English text, and matching a question's terms against passages. No model and
// no dictionary beyond a short list of function words, so every answer can be reproduced.
#include <string>
#include <string_view>
#include <vector>

namespace mirandel::backend_service {

// Sentences of `text` (split after 。！？!?；; and line breaks, and after "." followed by white
// space), trimmed, blank ones dropped, each cut to `max_chars` code points.
std::vector<std::string> split_sentences(std::string_view text, size_t max_chars = 400);

// Terms to match a question against passages: case-folded English words (stop words
// dropped) and the character pairs of every Chinese run (pairs holding a function word
// dropped), without repeats, in order of appearance.
std::vector<std::string> match_terms(std::string_view text);

// How many of `terms` occur in `casefolded_text` (already case-folded).
size_t count_matches(std::string_view casefolded_text, const std::vector<std::string>& terms);

// Terms to find the answer to a question in passages: case-folded English words (stop words
// dropped) and, for every Chinese run split where a function word stands and stripped of weak
// characters at its ends, its pieces (text::cjk_pieces) less the pairs holding a function
// word; without repeats, in order of appearance.
std::vector<std::string> question_terms(std::string_view question);

// How well each passage (already case-folded) matches `terms`, BM25-style over the passages:
// a term counts less with each further occurrence, more the fewer passages hold it, and long
// passages weigh their counts down. 0 for a passage that holds no term.
std::vector<double> passage_scores(const std::vector<std::string>& casefolded_passages,
                                   const std::vector<std::string>& terms);

struct KeyTerm {
  std::string term;
  double weight = 0;
};

// The `limit` most telling terms of `text`: English words and Chinese runs of two to four
// characters, weighted by frequency and length; a Chinese term inside a longer one that is
// as frequent gives way to it. Ties keep the order of first appearance.
std::vector<KeyTerm> key_terms(std::string_view text, size_t limit);
std::vector<std::string> key_term_texts(std::string_view text, size_t limit);

// The `count` sentences that carry most of the key terms, in their original order.
std::vector<std::string> extractive_summary(std::string_view text, size_t count);

// Headings of an outline: Markdown "#" lines and short numbered lines ("第一章", "一、",
// "（一）", "1.", "1.2"), each with its level (1 for "#" or a chapter, 2 for "##" or "1.2", ...).
struct Heading {
  std::string title;
  int level = 1;
};
std::vector<Heading> outline_headings(std::string_view text, size_t limit);

}  // namespace mirandel::backend_service
