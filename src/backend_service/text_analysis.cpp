/*
 * Finds sentences, search terms, key terms, summaries and headings in mixed Chinese and English
 * text by fixed rules. The term functions decode the text to code points and let one scanner cut
 * it into English words and runs of Chinese, differing mainly in how they break up a run. The
 * summary builds on the sentence splitter and the key terms. Search terms come out case-folded, so
 * the passages they are scored or counted against must be folded by the caller first. Apart from
 * constant word lists no state is shared, and calls can come in any order.
 */
#include "backend_service/text_analysis.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/bm25.h"
#include "core/text.h"

namespace mirandel::backend_service {

namespace {

// Longer inputs are analysed by their beginning: key terms settle long before that, and the
// answer time stays bounded for whole books.
constexpr size_t MAX_ANALYSED_CHARS = 400000;

// Looked up with case-folded words, so entries must be lower case.
const std::unordered_set<std::string>& english_stop_words() {
  static const std::unordered_set<std::string> WORDS = {
      "a",     "an",   "and",   "are",  "as",   "at",    "be",    "been",  "but",   "by",    "can",
      "could", "did",  "do",    "does", "for",  "from",  "had",   "has",   "have",  "how",   "if",
      "in",    "into", "is",    "it",   "its",  "may",   "more",  "most",  "not",   "of",    "on",
      "or",    "our",  "such",  "than", "that", "the",   "their", "them",  "then",  "there", "these",
      "they",  "this", "those", "to",   "was",  "we",    "were",  "what",  "when",  "where", "which",
      "while", "who",  "why",   "will", "with", "would", "you",   "your",  "also",  "about", "between",
      "both",  "each", "other", "over", "some", "using", "used",  "use",   "based", "via",   "all",
      "any",   "one",  "two",   "new",  "show", "shows", "paper", "study", "here",  "within"};
  return WORDS;
}

// Entries have two or three characters. content_parts tries only those two lengths, so a longer
// entry would not split a run.
const std::unordered_set<std::string>& chinese_stop_terms() {
  static const std::unordered_set<std::string> TERMS = {
      "我们", "你们", "他们", "它们",   "一个", "一种", "一些", "这个", "这种", "那个", "那种", "可以",
      "能够", "进行", "通过", "因为",   "所以", "但是", "如果", "虽然", "然而", "因此", "以及", "或者",
      "什么", "怎么", "如何", "为什么", "哪些", "是否", "没有", "不是", "就是", "还是", "已经", "需要",
      "之一", "一下", "一样", "同时",   "其中", "这样", "那样", "非常", "比较", "一定", "之间", "不同",
      "本文", "文章", "请问", "介绍",   "说明", "解释", "告诉", "一般", "主要"};
  return TERMS;
}

// Function characters that rarely start (first set) or end (second set) a content term.
bool weak_start(char32_t cp) {
  static const std::u32string CHARS =
      U"的了是在和与及或也就都而被把对将从为这那其之于以并且则即但若所该此各每很又还再已们着吗呢吧啊个";
  return CHARS.find(cp) != std::u32string::npos;
}
// The two sets differ only in 们, which may end a term but not start one, and 等, which may start a
// term (等式) but not end one.
bool weak_end(char32_t cp) {
  static const std::u32string CHARS =
      U"的了是在和与及或也就都而被把对将从为这那其之于以并且则即但若所该此各每很又还再已着吗呢吧啊等个";
  return CHARS.find(cp) != std::u32string::npos;
}

// Leaving out the underscore makes foo_bar read as the two words foo and bar.
bool is_latin_word_char(char32_t cp) { return !text::is_cjk(cp) && text::is_word_char(cp) && cp != U'_'; }

// The English full stop is missing on purpose of the rule: it needs a look at the next character,
// which split_sentences does itself.
bool ends_sentence(char32_t cp) {
  switch (cp) {
    case U'。':
    case U'！':
    case U'？':
    case U'!':
    case U'?':
    case U'；':
    case U';':
    case U'\n':
      return true;
    default:
      return false;
  }
}

std::u32string analysed_part(std::string_view text) {
  std::u32string cps = text::decode(text);
  // Cutting after decoding counts characters, not bytes, and cannot split one in the middle.
  if (cps.size() > MAX_ANALYSED_CHARS) cps.resize(MAX_ANALYSED_CHARS);
  return cps;
}

// Calls `on_word(folded, original)` for each English word and `on_run(run)` for each run of
// Chinese characters.
template <typename OnWord, typename OnRun>
void scan(const std::u32string& cps, OnWord on_word, OnRun on_run) {
  size_t i = 0;
  while (i < cps.size()) {
    if (text::is_cjk(cps[i])) {
      size_t j = i;
      while (j < cps.size() && text::is_cjk(cps[j])) ++j;
      // The run is a view into `cps`, so it is valid only while the caller's string lives; a
      // callback that keeps a term must encode it into a string of its own.
      on_run(std::u32string_view(cps).substr(i, j - i));
      i = j;
    } else if (is_latin_word_char(cps[i])) {
      size_t j = i;
      // A hyphen or apostrophe joins a word only when another word character follows, so
      // "state-of-the-art" is one word while "end-" yields "end". The bounds test has to precede
      // the look at j + 1.
      while (j < cps.size() && (is_latin_word_char(cps[j]) || ((cps[j] == U'-' || cps[j] == U'\'') &&
                                                               j + 1 < cps.size() && is_latin_word_char(cps[j + 1])))) {
        ++j;
      }
      std::string original = text::encode(std::u32string_view(cps).substr(i, j - i));
      on_word(text::casefold(original), original);
      i = j;
    } else {
      ++i;
    }
  }
}

bool useful_english(const std::string& folded) {
  if (folded.size() < 2 || english_stop_words().count(folded)) return false;
  // Pure numbers such as "2024" are rejected, but a mixed word like "gpt-4" passes.
  return !std::all_of(folded.begin(), folded.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool useful_chinese(std::u32string_view gram) {
  // The gram must not be empty, since front and back of an empty view are undefined.
  if (weak_start(gram.front()) || weak_end(gram.back())) return false;
  return !chinese_stop_terms().count(text::encode(gram));
}

// The parts of a Chinese run that may carry content: the run split where a function word
// stands, each part stripped of weak characters at its ends ("是梯度下降" reads "梯度下降").
std::vector<std::u32string_view> content_parts(std::u32string_view run) {
  std::vector<std::u32string_view> parts;
  auto keep = [&](std::u32string_view part) {
    while (!part.empty() && weak_start(part.front())) part.remove_prefix(1);
    while (!part.empty() && weak_end(part.back())) part.remove_suffix(1);
    if (!part.empty()) parts.push_back(part);
  };
  size_t start = 0;
  for (size_t i = 0; i < run.size();) {
    size_t stop = 0;
    // Three characters are tried before two, so 为什么 is taken whole. In 什么是梯度下降 the pair 什么 matches
    // at 0, nothing stands before it, and the rest, 是梯度下降, is stripped to 梯度下降.
    for (size_t n = 3; n >= 2 && stop == 0; --n) {
      if (i + n <= run.size() && chinese_stop_terms().count(text::encode(run.substr(i, n)))) stop = n;
    }
    if (stop == 0) {
      ++i;
      continue;
    }
    keep(run.substr(start, i - start));
    i += stop;
    start = i;
  }
  keep(run.substr(start));
  return parts;
}

// Non-overlapping occurrences of `term` in `text`.
size_t occurrences(std::string_view text, std::string_view term) {
  size_t count = 0;
  // The empty-term test in the loop condition matters: an empty term is found everywhere and would
  // never move the search forward. Stepping by the term's size makes "aa" count once in "aaa".
  for (size_t at = text.find(term); !term.empty() && at != std::string_view::npos;
       at = text.find(term, at + term.size())) {
    ++count;
  }
  return count;
}

// The useful English words of `text` and the terms `chinese_terms(run, add)` adds for each run of
// Chinese, each once, in order of first appearance.
template <typename ChineseTerms>
std::vector<std::string> distinct_terms(std::string_view text, ChineseTerms chinese_terms) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string term) {
    // The set stores its own copy, so the term can still be moved into the ordered list
    // afterwards.
    if (seen.insert(term).second) terms.push_back(std::move(term));
  };
  std::u32string cps = analysed_part(text);
  scan(
      cps,
      [&](const std::string& folded, const std::string&) {
        if (useful_english(folded)) add(folded);
      },
      [&](std::u32string_view run) { chinese_terms(run, add); });
  return terms;
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text, size_t max_chars) {
  std::u32string cps = text::decode(text);
  std::vector<std::string> out;
  std::u32string current;
  auto flush = [&] {
    std::string sentence = text::collapse(text::encode(current));
    current.clear();
    if (!sentence.empty()) out.push_back(text::cut(sentence, max_chars));
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    // Dropping the carriage return makes Windows line ends behave like a plain newline, which ends
    // a sentence without being stored in it.
    if (cp == U'\r') continue;
    if (cp != U'\n') current.push_back(cp);
    // A full stop counts only before a space or at the end of the text, so "3.14" stays whole.
    bool english_stop = cp == U'.' && (i + 1 == cps.size() || text::is_space(cps[i + 1]));
    if (ends_sentence(cp) || english_stop) flush();
  }
  // Text after the last end mark is a sentence too.
  flush();
  return out;
}

std::vector<std::string> match_terms(std::string_view text) {
  return distinct_terms(text, [](std::u32string_view run, const auto& add) {
    if (run.size() == 1) return;
    // Pairs overlap because no word boundaries are known: 梯度下降 gives 梯度, 度下 and 下降, so a text
    // sharing any of these words can match.
    for (size_t i = 0; i + 2 <= run.size(); ++i) {
      std::u32string_view pair = run.substr(i, 2);
      if (useful_chinese(pair)) add(text::encode(pair));
    }
  });
}

std::vector<std::string> question_terms(std::string_view question) {
  return distinct_terms(question, [](std::u32string_view run, const auto& add) {
    for (std::u32string_view part : content_parts(run)) {
      for (std::u32string_view piece : text::cjk_pieces(part)) {
        // Only pieces of one or two characters go through the weak-character and stop-term test;
        // longer ones are taken as they are.
        if (piece.size() > 2 || useful_chinese(piece)) add(text::encode(piece));
      }
    }
  });
}

std::vector<double> passage_scores(const std::vector<std::string>& casefolded_passages,
                                   const std::vector<std::string>& terms) {
  std::vector<double> lengths;
  lengths.reserve(casefolded_passages.size());
  for (const std::string& passage : casefolded_passages) lengths.push_back(static_cast<double>(text::length(passage)));
  // The callback receives the term index first and the passage index second. Lengths are in
  // characters while occurrences are searched in bytes, which is fine as only their number is
  // used.
  return bm25::scores(lengths, terms.size(), [&](size_t t, size_t i) {
    return static_cast<double>(occurrences(casefolded_passages[i], terms[t]));
  });
}

size_t count_matches(std::string_view casefolded_text, const std::vector<std::string>& terms) {
  size_t count = 0;
  for (const auto& term : terms) {
    // Counts how many terms are present, not how often, and matches inside words as well: "art" is
    // found in "start".
    if (casefolded_text.find(term) != std::string_view::npos) ++count;
  }
  return count;
}

std::vector<KeyTerm> key_terms(std::string_view text, size_t limit) {
  struct Count {
    size_t frequency = 0;
    size_t first = 0;
    std::string display;
    bool chinese = false;
    size_t length = 0;
  };
  std::unordered_map<std::string, Count> counts;
  size_t order = 0;
  std::u32string cps = analysed_part(text);
  auto bump = [&](const std::string& key, const std::string& display, bool chinese, size_t length) {
    auto [it, inserted] = counts.try_emplace(key);
    if (inserted) {
      // The order of first appearance later breaks ties between equal weights.
      it->second.first = order++;
      // The spelling seen first is the one shown, so "BERT" followed by "bert" is one term
      // displayed as "BERT".
      it->second.display = display;
      it->second.chinese = chinese;
      it->second.length = length;
    }
    ++it->second.frequency;
  };
  scan(
      cps,
      [&](const std::string& folded, const std::string& original) {
        if (useful_english(folded) && folded.size() >= 3) bump(folded, original, false, folded.size());
      },
      [&](std::u32string_view run) {
        for (size_t n = 2; n <= 4; ++n) {
          for (size_t i = 0; i + n <= run.size(); ++i) {
            std::u32string_view gram = run.substr(i, n);
            if (!useful_chinese(gram)) continue;
            std::string key = text::encode(gram);
            bump(key, key, true, n);
          }
        }
      });

  // A Chinese term that mostly occurs inside one longer term is that longer term.
  std::unordered_map<std::string, size_t> longest_container;
  for (const auto& [key, count] : counts) {
    if (!count.chinese || count.length < 3) continue;
    std::u32string cps_key = text::decode(key);
    // Each term of three or four characters passes its frequency to the two terms one character
    // shorter, without its last and without its first character. 梯度下降 thus covers 梯度下 and 度下降,
    // which in turn cover the pairs inside them, and an inner term keeps the highest value
    // offered.
    for (size_t cut_front = 0; cut_front <= 1; ++cut_front) {
      std::string inner = text::encode(std::u32string_view(cps_key).substr(cut_front, cps_key.size() - 1));
      size_t& best = longest_container[inner];
      best = std::max(best, count.frequency);
    }
  }
  // In a text over 300 characters a term must occur twice; in a shorter one a single occurrence is
  // enough, or little would be left.
  size_t min_frequency = cps.size() > 300 ? 2 : 1;
  std::vector<std::pair<KeyTerm, size_t>> ranked;
  for (const auto& [key, count] : counts) {
    if (count.frequency < min_frequency) continue;
    auto container = longest_container.find(key);
    // Drops a term when a longer one reaches 70% of its frequency, in integers to avoid rounding.
    // If 梯度 occurs 10 times and 梯度下 7 times, 70 >= 70 drops 梯度; with 6 it stays.
    if (container != longest_container.end() && container->second * 10 >= count.frequency * 7) continue;
    // Longer terms weigh more: Chinese terms of 2, 3 and 4 characters get factors 1, 1.25 and 1.5,
    // while English gains 0.05 per byte up to 1.5 at ten. Four occurrences of a four-character
    // term (6.0) therefore beat five of a pair (5.0).
    double weight = static_cast<double>(count.frequency) *
                    (count.chinese ? 1.0 + 0.25 * static_cast<double>(count.length - 2)
                                   : 1.0 + std::min(0.5, 0.05 * static_cast<double>(count.length)));
    ranked.push_back({KeyTerm{count.display, weight}, count.first});
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first.weight != b.first.weight) return a.first.weight > b.first.weight;
    // The first-appearance index is unique, so the order is total and does not depend on how the
    // hash map is iterated.
    return a.second < b.second;
  });
  std::vector<KeyTerm> out;
  for (auto& [term, first] : ranked) {
    if (out.size() >= limit) break;
    out.push_back(std::move(term));
  }
  return out;
}

std::vector<std::string> key_term_texts(std::string_view text, size_t limit) {
  std::vector<std::string> out;
  for (auto& term : key_terms(text, limit)) out.push_back(std::move(term.term));
  return out;
}

std::vector<std::string> extractive_summary(std::string_view text, size_t count) {
  std::vector<std::string> sentences = split_sentences(text);
  if (sentences.size() > 3000) sentences.resize(3000);
  // A text with no more sentences than asked for is returned whole, without scoring.
  if (sentences.size() <= count) return sentences;
  std::vector<KeyTerm> terms = key_terms(text, 30);
  std::vector<std::string> folded_terms;
  // Key terms keep their original spelling, so they are folded here to match the folded sentences.
  for (const auto& term : terms) folded_terms.push_back(text::casefold(term.term));
  std::vector<std::pair<double, size_t>> scored;
  for (size_t i = 0; i < sentences.size(); ++i) {
    std::string folded = text::casefold(sentences[i]);
    double score = 0;
    for (size_t t = 0; t < terms.size(); ++t) {
      if (folded.find(folded_terms[t]) != std::string::npos) score += terms[t].weight;
    }
    double length = static_cast<double>(text::length(sentences[i]));
    // Long sentences collect more terms merely by their length, so the score is damped: 30
    // characters divide it by 1.25 and 120 characters by 2.
    score /= 1.0 + length / 120.0;
    // Very short pieces (headings, captions) say little on their own.
    if (length < 8) score *= 0.3;
    if (i == 0) score *= 1.2;
    scored.push_back({score, i});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> chosen;
  for (size_t i = 0; i < count && i < scored.size(); ++i) chosen.push_back(scored[i].second);
  // Chosen by score but returned in text order, so the summary reads like the source.
  std::sort(chosen.begin(), chosen.end());
  std::vector<std::string> out;
  for (size_t index : chosen) out.push_back(sentences[index]);
  return out;
}

namespace {

bool is_chinese_numeral(char32_t cp) {
  return std::u32string_view(U"一二三四五六七八九十百零〇两").find(cp) != std::u32string_view::npos;
}
bool is_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

// The level and title of a numbered heading line, or level 0.
Heading numbered_heading(const std::u32string& line) {
  size_t i = 0;
  if (!line.empty() && line[0] == U'第') {
    size_t j = 1;
    while (j < line.size() && (is_chinese_numeral(line[j]) || is_digit(line[j]))) ++j;
    // At least one numeral must follow 第, and a unit must follow the numeral.
    if (j > 1 && j < line.size()) {
      std::u32string_view units = U"章部篇讲课单节";
      size_t unit = units.find(line[j]);
      if (unit != std::u32string_view::npos) {
        // Steps onto 元 so that the title starts after the whole unit: 第一单元 函数 gives level 1 and
        // 函数.
        if (line[j] == U'单' && j + 1 < line.size() && line[j + 1] == U'元') ++j;
        return {text::trim(text::encode(std::u32string_view(line).substr(j + 1))), line[j] == U'节' ? 2 : 1};
      }
    }
    // A line starting with 第 that fits no unit is no heading; the other patterns are not tried.
    return {};
  }
  if (!line.empty() && (line[0] == U'（' || line[0] == U'(')) {
    size_t j = 1;
    while (j < line.size() && is_chinese_numeral(line[j])) ++j;
    // Only Chinese numerals are accepted in brackets, so （二） is a level 2 heading and (2) is not.
    if (j > 1 && j < line.size() && (line[j] == U'）' || line[j] == U')')) {
      return {text::trim(text::encode(std::u32string_view(line).substr(j + 1))), 2};
    }
    return {};
  }
  while (i < line.size() && is_chinese_numeral(line[i])) ++i;
  if (i > 0 && i < line.size() && line[i] == U'、') {
    return {text::trim(text::encode(std::u32string_view(line).substr(i + 1))), 1};
  }
  // The numeral loop above may have moved i, and the digit pattern must start at the beginning of
  // the line.
  i = 0;
  int level = 0;
  while (i < line.size() && is_digit(line[i])) {
    size_t start = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    // More than two digits in a part, as in a year, rule the line out.
    if (i - start > 2) return {};
    ++level;
    // The dot is consumed only when a digit follows. "2.1.3 反向传播" reaches level 3, while in "1.
    // 引言" the dot is left for the separator test below.
    if (i < line.size() && line[i] == U'.' && i + 1 < line.size() && is_digit(line[i + 1])) {
      ++i;
      continue;
    }
    break;
  }
  if (level == 0 || i >= line.size()) return {};
  if (line[i] == U'.' || line[i] == U'、') {
    ++i;
  } else if (!text::is_space(line[i])) {
    // Text directly after the number, as in "3D 打印", means it is not numbering.
    return {};
  }
  return {text::trim(text::encode(std::u32string_view(line).substr(i))), level};
}

}  // namespace

std::vector<Heading> outline_headings(std::string_view text, size_t limit) {
  std::vector<Heading> out;
  size_t start = 0;
  while (start <= text.size() && out.size() < limit) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = text::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) {
      if (end == text.size()) break;
      continue;
    }
    Heading heading;
    if (line[0] == '#') {
      size_t hashes = line.find_first_not_of('#');
      // A line made only of # signs gives npos and is skipped, as are more than six.
      if (hashes != std::string::npos && hashes <= 6)
        heading = {text::trim(line.substr(hashes)), static_cast<int>(hashes)};
    } else if (text::length(line) <= 40) {
      // Tried only on lines of at most 40 characters, so a long numbered paragraph does not become
      // a heading.
      heading = numbered_heading(text::decode(line));
    }
    // A heading with a number but no title, such as 第三章 alone on its line, is dropped and does not
    // use up the limit.
    if (heading.level > 0 && !heading.title.empty()) {
      heading.title = text::cut(heading.title, 60);
      out.push_back(std::move(heading));
    }
    if (end == text.size()) break;
  }
  return out;
}

}  // namespace mirandel::backend_service
