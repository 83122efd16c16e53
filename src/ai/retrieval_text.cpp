#include "ai/retrieval_text.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/text.h"

namespace mirandel::ai {

namespace {

constexpr size_t MAX_QUERY_TERMS = 24;

const char* const STOP_WORDS[] = {"什么", "可以", "哪些", "如何", "请问", "为什么"};

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}
bool is_ascii_term_char(char32_t cp) { return is_ascii_alnum(cp) || cp == '_' || cp == '-'; }

unsigned pair_slot(unsigned char first, unsigned char second) {
  return ((static_cast<unsigned>(first) << 8 | second) * 2654435761u) >> 23;  // 0..511
}

}  // namespace

FoldedText::FoldedText(std::string_view value) : text(text::casefold(value)) {
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned slot = pair_slot(static_cast<unsigned char>(text[i - 1]), static_cast<unsigned char>(text[i]));
    pairs[slot / 64] |= uint64_t{1} << (slot % 64);
  }
}

bool FoldedText::may_contain(const FoldedText& term) const {
  for (int i = 0; i < 8; ++i) {
    if ((pairs[i] & term.pairs[i]) != term.pairs[i]) return false;
  }
  return true;
}

long long FoldedText::occurrences(const FoldedText& term) const {
  const std::string& needle = term.text;
  if (needle.empty() || !may_contain(term)) return 0;
  long long count = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (static_cast<size_t>(end - at) >= needle.size()) {
    const void* found = memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size());
    if (!found) break;
    ++count;
    at = static_cast<const char*>(found) + needle.size();
  }
  return count;
}

std::vector<std::string> chat_query_terms(std::string_view query) {
  std::u32string cps = text::decode(text::casefold(query));
  std::vector<std::string> terms;
  std::set<std::string> seen;
  size_t i = 0;
  while (i < cps.size() && terms.size() < MAX_QUERY_TERMS) {
    size_t end = i;
    if (text::is_cjk(cps[i])) {
      while (end < cps.size() && text::is_cjk(cps[end])) ++end;
      if (end - i < 2) end = i;
    } else if (is_ascii_alnum(cps[i])) {
      end = i + 1;
      while (end < cps.size() && is_ascii_term_char(cps[end])) ++end;
      if (end - i < 2) end = i;
    }
    if (end == i) {
      ++i;
      continue;
    }
    std::string term = text::encode(cps.substr(i, end - i));
    i = end;
    if (std::find(std::begin(STOP_WORDS), std::end(STOP_WORDS), term) != std::end(STOP_WORDS)) continue;
    if (seen.insert(term).second) terms.push_back(std::move(term));
  }
  return terms;
}

std::vector<std::string> chat_chunks(std::string_view value, size_t size) {
  std::vector<std::string> chunks;
  std::u32string cps = text::decode(text::trim(value));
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
    if (!current.empty() && current.size() + paragraph.size() + 1 > size) {
      emit(current);
      current.clear();
    }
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
