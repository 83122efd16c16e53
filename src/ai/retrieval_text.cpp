/*
 * Prepares text for matching a question against course material. A FoldedText holds case-folded
 * text with two indexes built once at construction: a 512-bit map of byte pairs that can rule out
 * a substring search, and sorted counts of adjacent ideographs that answer two-character terms
 * without a scan. RankingTerm keeps a query term in the same form so that the two can be compared.
 * Both query functions find their words through scan_terms, and chat_chunks cuts long text into
 * pieces of bounded size.
 */
#include "ai/retrieval_text.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/text.h"

namespace mirandel::ai {

namespace {

constexpr size_t MAX_QUERY_TERMS = 24;

// Longest first, so that "为什么" is not read as "为" and "什么".
const char32_t* const STOP_WORDS[] = {U"为什么", U"什么", U"可以", U"哪些", U"如何", U"请问"};

// The lowest ideograph text::is_cjk takes; the two blocks it takes fit 15 bits above it.
constexpr char32_t IDEOGRAPH_BASE = 0x3400;

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}
bool is_ascii_term_char(char32_t cp) { return is_ascii_alnum(cp) || cp == '_' || cp == '-'; }

bool is_stop_word(std::u32string_view term) {
  return std::find(std::begin(STOP_WORDS), std::end(STOP_WORDS), term) != std::end(STOP_WORDS);
}

// Calls `on_word` for each ASCII word of two or more characters and `on_run` for each run of
// CJK ideographs, in order, until either answers false.
template <typename OnWord, typename OnRun>
void scan_terms(std::u32string_view cps, OnWord on_word, OnRun on_run) {
  // "GPT-4 a 检索" gives the word "GPT-4" and the run "检索"; the lone "a" is too short. An underscore
  // or hyphen can continue a word but not start one. The views passed on point into `cps`.
  size_t i = 0;
  while (i < cps.size()) {
    size_t end = i;
    if (text::is_cjk(cps[i])) {
      while (end < cps.size() && text::is_cjk(cps[end])) ++end;
      if (!on_run(cps.substr(i, end - i))) return;
    } else if (is_ascii_alnum(cps[i])) {
      end = i + 1;
      while (end < cps.size() && is_ascii_term_char(cps[end])) ++end;
      if (end - i >= 2 && !on_word(cps.substr(i, end - i))) return;
    } else {
      end = i + 1;
    }
    i = end;
  }
}

// The parts of an ideograph run between the stop words standing in it.
std::vector<std::u32string_view> split_at_stop_words(std::u32string_view run) {
  // "请问什么是检索" loses "请问" and "什么" and leaves the single part "是检索".
  std::vector<std::u32string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < run.size();) {
    size_t stop = 0;
    for (const char32_t* word : STOP_WORDS) {
      std::u32string_view w(word);
      if (run.substr(i, w.size()) == w) {
        stop = w.size();
        break;
      }
    }
    if (stop == 0) {
      ++i;
      continue;
    }
    if (i > start) parts.push_back(run.substr(start, i - start));
    i += stop;
    start = i;
  }
  if (start < run.size()) parts.push_back(run.substr(start));
  return parts;
}

unsigned pair_slot(unsigned char first, unsigned char second) {
  // The product wraps at 32 bits and the shift keeps its top 9, which gives the 512 slots of eight
  // 64-bit words.
  return ((static_cast<unsigned>(first) << 8 | second) * 2654435761u) >> 23;  // 0..511
}

// The code point starting at `at` of valid UTF-8; `bytes` is set to its length.
char32_t decode_at(std::string_view s, size_t at, size_t& bytes) {
  unsigned char lead = static_cast<unsigned char>(s[at]);
  bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The mask strips the length bits from the lead byte. For E4 B8 AD the length is 3 and the mask
  // 0x0F, leaving 4; the next two bytes add six bits each, giving U+4E2D.
  char32_t cp = bytes == 1 ? lead : lead & (0x7F >> bytes);
  for (size_t k = 1; k < bytes && at + k < s.size(); ++k) {
    cp = cp << 6 | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  }
  return cp;
}

}  // namespace

FoldedText::FoldedText(std::string_view value) : text(text::casefold(value)) {
  // Pairs are taken over bytes, not characters, so the map serves every script.
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned slot = pair_slot(static_cast<unsigned char>(text[i - 1]), static_cast<unsigned char>(text[i]));
    pairs[slot / 64] |= uint64_t{1} << (slot % 64);
  }
  // Folding leaves valid UTF-8, so the walk below need not check it.
  std::vector<uint32_t> found;
  char32_t previous = 0;
  for (size_t at = 0, bytes = 0; at < text.size(); at += bytes) {
    char32_t cp = decode_at(text, at, bytes);
    ++characters;
    if (text::is_cjk(cp)) {
      // Each ideograph takes 15 bits, so a pair fits a uint32_t: U+4E2D U+6587 becomes 0x0D16B187.
      // Pairs overlap, so a run of n ideographs gives n - 1, and any other character resets
      // `previous` so that no pair spans a gap.
      if (previous) found.push_back((previous - IDEOGRAPH_BASE) << 15 | (cp - IDEOGRAPH_BASE));
      previous = cp;
    } else {
      previous = 0;
    }
  }
  // Sorting brings equal pairs together for counting and puts `ideograph_pairs` in the order that
  // the binary search in pair_occurrences needs.
  std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size();) {
    size_t j = i;
    while (j < found.size() && found[j] == found[i]) ++j;
    ideograph_pairs.push_back(found[i]);
    ideograph_pair_counts.push_back(static_cast<uint16_t>(std::min<size_t>(j - i, UINT16_MAX)));
    i = j;
  }
}

// False is certain; true is only a maybe, because different byte pairs can share a slot and the
// map does not record order.
bool FoldedText::may_contain(const FoldedText& term) const {
  for (int i = 0; i < 8; ++i) {
    if ((pairs[i] & term.pairs[i]) != term.pairs[i]) return false;
  }
  return true;
}

long long FoldedText::occurrences(const FoldedText& term) const {
  const std::string& needle = term.text;
  // An empty needle must stop here, since the loop would match it forever without advancing.
  if (needle.empty() || !may_contain(term)) return 0;
  long long count = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (static_cast<size_t>(end - at) >= needle.size()) {
    const void* found = memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size());
    if (!found) break;
    ++count;
    // Continues after the match, so matches do not overlap: "aa" occurs once in "aaa".
    at = static_cast<const char*>(found) + needle.size();
  }
  return count;
}

long long FoldedText::pair_occurrences(uint32_t pair) const {
  auto it = std::lower_bound(ideograph_pairs.begin(), ideograph_pairs.end(), pair);
  if (it == ideograph_pairs.end() || *it != pair) return 0;
  return ideograph_pair_counts[static_cast<size_t>(it - ideograph_pairs.begin())];
}

size_t FoldedText::bytes() const {
  // Uses capacity, not size, because this figure counts towards the byte budget of the file text
  // cache.
  return sizeof(FoldedText) + text.capacity() + ideograph_pairs.capacity() * sizeof(uint32_t) +
         ideograph_pair_counts.capacity() * sizeof(uint16_t);
}

RankingTerm::RankingTerm(std::string_view folded_term) : term_(folded_term) {}

long long RankingTerm::frequency_in(const FoldedText& text) const {
  // Both tests are needed: "检索a" also has one ideograph pair but three characters, and its pair
  // count would ignore the "a".
  if (term_.characters == 2 && term_.ideograph_pairs.size() == 1) {
    return text.pair_occurrences(term_.ideograph_pairs[0]);
  }
  // Every pair of the term must occur before the text is scanned: "检索法" needs both "检索" and "索法".
  // They may stand apart, so the scan still decides.
  for (uint32_t pair : term_.ideograph_pairs) {
    if (text.pair_occurrences(pair) == 0) return 0;
  }
  return text.occurrences(term_);
}

std::vector<std::string> chat_query_terms(std::string_view query) {
  std::u32string cps = text::decode(text::casefold(query));
  std::vector<std::string> terms;
  std::set<std::u32string_view> seen;
  auto add = [&](std::u32string_view term) {
    // Runs stay whole here, so a stop word is dropped only when it is the entire term. `seen`
    // holds views into `cps`, which must not change while it is in use.
    if (term.size() >= 2 && !is_stop_word(term) && seen.insert(term).second) terms.push_back(text::encode(term));
    return terms.size() < MAX_QUERY_TERMS;
  };
  scan_terms(cps, add, add);
  return terms;
}

std::vector<std::string> ranking_terms(std::string_view query) {
  std::u32string cps = text::decode(text::casefold(query));
  std::vector<std::string> terms;
  std::set<std::u32string_view> seen;
  auto add = [&](std::u32string_view term) {
    if (terms.size() < MAX_RANKING_TERMS && seen.insert(term).second) terms.push_back(text::encode(term));
    return terms.size() < MAX_RANKING_TERMS;
  };
  // Words go in as they are; runs are first split at stop words and then into pieces. Answering
  // false once the limit is reached ends the whole scan.
  scan_terms(cps, add, [&](std::u32string_view run) {
    for (std::u32string_view part : split_at_stop_words(run)) {
      for (std::u32string_view piece : text::cjk_pieces(part)) {
        if (!add(piece)) return false;
      }
    }
    return true;
  });
  return terms;
}

std::vector<std::string> chat_chunks(std::string_view value, size_t size) {
  std::vector<std::string> chunks;
  std::u32string cps = text::decode(text::trim(value));
  // Sizes count code points, not bytes. A size of 0 would keep the cutting loop below from ever
  // advancing.
  if (cps.empty() || size == 0) return chunks;

  // Paragraphs end at a newline, any white space, and a later newline.
  std::vector<std::u32string> paragraphs;
  size_t start = 0;
  for (size_t i = 0; i < cps.size();) {
    if (cps[i] == U'\n') {
      size_t last_newline = std::u32string::npos;
      size_t j = i + 1;
      for (; j < cps.size() && text::is_space(cps[j]); ++j) {
        if (cps[j] == U'\n') last_newline = j;
      }
      // A single newline is no boundary; the scan goes on and the paragraph continues across it.
      if (last_newline != std::u32string::npos) {
        paragraphs.push_back(cps.substr(start, i - start));
        start = last_newline + 1;
        i = last_newline + 1;
        continue;
      }
    }
    ++i;
  }
  paragraphs.push_back(cps.substr(start));

  std::u32string current;
  auto emit = [&](const std::u32string& chunk) { chunks.push_back(text::encode(chunk)); };
  for (const std::u32string& raw : paragraphs) {
    std::u32string paragraph = text::decode(text::collapse(text::encode(raw)));
    if (paragraph.empty()) continue;
    // The extra 1 is the joining newline. With size 10, a current chunk of 4 takes a paragraph of
    // 5 but is emitted before one of 6.
    if (!current.empty() && current.size() + paragraph.size() + 1 > size) {
      emit(current);
      current.clear();
    }
    // `current` is already empty here, because the test above emitted it, so the order of the text
    // holds. With size 10, a paragraph of 25 gives 10, 10 and 5, and the last slice is not joined
    // to what follows.
    if (paragraph.size() > size) {
      for (size_t at = 0; at < paragraph.size(); at += size) emit(paragraph.substr(at, size));
      continue;
    }
    if (!current.empty()) current.push_back(U'\n');
    current += paragraph;
  }
  if (!current.empty()) emit(current);
  return chunks;
}

}  // namespace mirandel::ai
