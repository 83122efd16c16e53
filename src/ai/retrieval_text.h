#pragma once
// The text side of course retrieval: the terms of a question, the chunks a text is cut into,
// and case-folded texts indexed so that a question's terms are counted without scanning most
// of them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirandel::ai {

inline constexpr size_t CHAT_CHUNK_SIZE = 2400;
inline constexpr size_t MAX_RANKING_TERMS = 64;

// The terms of a question: case-folded runs of two or more CJK ideographs, or of an ASCII
// letter or digit followed by letters, digits, "_" or "-"; stop words and repeats dropped;
// at most 24.
std::vector<std::string> chat_query_terms(std::string_view query);
// The terms a reader would look for: the ASCII words of chat_query_terms, and for each run of
// CJK ideographs, split where a stop word stands, its overlapping two-character pieces and the
// whole run (text::cjk_pieces); case-folded, repeats dropped, at most 64. A Chinese question
// written without spaces thus still meets the words of the material.
std::vector<std::string> ranking_terms(std::string_view query);
// Paragraphs packed into chunks of at most `size` characters, longer paragraphs cut.
std::vector<std::string> chat_chunks(std::string_view text, size_t size = CHAT_CHUNK_SIZE);

// A case-folded text with two indexes: the set of its byte pairs (hashed into 512 bits), so a
// term with a pair the set lacks is ruled out without a scan; and every pair of adjacent CJK
// ideographs with its count, so a two-ideograph term is looked up rather than searched for.
struct FoldedText {
  explicit FoldedText(std::string_view value);
  bool may_contain(const FoldedText& term) const;
  // Non-overlapping occurrences of the (folded) term, as a scan that resumes after each match
  // counts them.
  long long occurrences(const FoldedText& term) const;
  // Occurrences of one pair of adjacent ideographs (a key of `ideograph_pairs`).
  long long pair_occurrences(uint32_t pair) const;
  // Bytes held, for cache budgets.
  size_t bytes() const;

  std::string text;
  size_t characters = 0;  // code points of `text`
  uint64_t pairs[8] = {};
  std::vector<uint32_t> ideograph_pairs;  // sorted, each once
  std::vector<uint16_t> ideograph_pair_counts;
};

// A term as the ranking counts it in a FoldedText: a two-ideograph piece through the pair
// index, anything longer by a scan, and only where every ideograph pair of it occurs.
class RankingTerm {
 public:
  explicit RankingTerm(std::string_view folded_term);
  long long frequency_in(const FoldedText& text) const;
  const std::string& text() const { return term_.text; }

 private:
  FoldedText term_;
};

}  // namespace mirandel::ai
