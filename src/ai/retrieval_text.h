#pragma once
// The text side of course retrieval: the terms of a question, the chunks a text is cut into,
// and case-folded texts that rule out most non-matches before a scan.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirandel::ai {

inline constexpr size_t CHAT_CHUNK_SIZE = 2400;

// The terms of a question: case-folded runs of two or more CJK ideographs, or of an ASCII
// letter or digit followed by letters, digits, "_" or "-"; stop words and repeats dropped;
// at most 24.
std::vector<std::string> chat_query_terms(std::string_view query);
// Paragraphs packed into chunks of at most `size` characters, longer paragraphs cut.
std::vector<std::string> chat_chunks(std::string_view text, size_t size = CHAT_CHUNK_SIZE);

// A case-folded text with the set of its byte pairs (hashed into 512 bits): a term with a pair
// the set lacks cannot occur in the text, so most texts are ruled out without a scan.
struct FoldedText {
  explicit FoldedText(std::string_view value);
  bool may_contain(const FoldedText& term) const;
  // Non-overlapping occurrences of the (folded) term, as a scan that resumes after each match
  // counts them.
  long long occurrences(const FoldedText& term) const;
  std::string text;
  uint64_t pairs[8] = {};
};

}  // namespace mirandel::ai
