/*
 * Scores how well a paper record fits a query and explains the score. The paper's title and
 * abstract are folded once into lower-case words separated by single blanks, and terms are folded
 * the same way when they are looked up. The whole query is tried as a phrase first, and a hit
 * returns at once with 100. Otherwise core and expanded terms are normalised, their coverage of
 * each field is measured, and the four fractions are weighted into a score below 100.
 */
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "search/match_scoring_internal.h"

namespace mirandel::search {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Folded code points with each run of separators (non-word characters and underscores)
// replaced by `separator`, or dropped when it is empty. ASCII is folded in place; only runs
// of other characters go through full case folding, which is costly.
std::string fold_words(std::string_view value, std::string_view separator) {
  std::string out;
  out.reserve(value.size());
  // The separator is written only when a later word character arrives and something is already in
  // the output. This keeps blanks off both ends and reduces any run to one: the final "." of
  // "Deep-Learning, Inc." sets the flag, but nothing follows to use it.
  bool pending = false;
  auto take = [&](bool word, auto&& append) {
    if (word) {
      if (pending && !out.empty()) out.append(separator);
      pending = false;
      append();
    } else {
      pending = true;
    }
  };
  auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  size_t i = 0;
  while (i < value.size()) {
    if (is_ascii(value[i])) {
      char c = value[i++];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      take(is_ascii_alnum(c), [&] { out.push_back(c); });
      continue;
    }
    // The run ends at the next ASCII byte, which in UTF-8 is never part of a longer character, so
    // the cut cannot split one.
    size_t end = i;
    while (end < value.size() && !is_ascii(value[end])) ++end;
    for (char32_t cp : text::decode(text::casefold(value.substr(i, end - i)))) {
      take(cp != U'_' && text::is_word_char(cp), [&] { text::append_utf8(out, cp); });
    }
    i = end;
  }
  return out;
}

// One or more words of a-z and 0-9 separated by single blanks.
bool is_plain_ascii_phrase(std::string_view term) {
  // Refusing a blank at the front also makes the look back at term[i - 1] below valid, since index
  // 0 is then never a blank.
  if (term.empty() || term.front() == ' ' || term.back() == ' ') return false;
  for (size_t i = 0; i < term.size(); ++i) {
    char c = term[i];
    if (c == ' ') {
      if (term[i - 1] == ' ') return false;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

std::string without_blanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string field_text(const Json& paper, const char* key) {
  return paper.is_object() && paper.contains(key) ? json_text(paper[key]) : std::string();
}

std::string join_first(const std::vector<std::string>& terms, size_t count) {
  std::string out;
  for (size_t i = 0; i < terms.size() && i < count; ++i) {
    if (i) out += ", ";
    out += terms[i];
  }
  return out;
}

}  // namespace

std::string _compact_match_text(std::string_view value) { return fold_words(value, ""); }

std::string _search_match_text(std::string_view value) { return fold_words(value, " "); }

bool _term_in_match_text(std::string_view term, std::string_view text) {
  std::string needle = _search_match_text(term);
  // A term of punctuation alone folds to nothing, and an empty needle would be found in any text,
  // so it has to be refused here.
  if (needle.empty() || text.empty()) return false;
  if (is_plain_ascii_phrase(needle)) {
    // A hit inside a longer word is passed over and the search resumes one byte later: "art" in
    // "smart art" fails at 2, after the "m", and succeeds at 6. Bytes of non-ASCII characters
    // count as clear borders, so an English word written directly against Chinese text still
    // matches.
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
      bool clear_before = at == 0 || !is_ascii_alnum(text[at - 1]);
      size_t end = at + needle.size();
      bool clear_after = end >= text.size() || !is_ascii_alnum(text[end]);
      if (clear_before && clear_after) return true;
    }
    return false;
  }
  return without_blanks(text).find(without_blanks(needle)) != std::string::npos;
}

std::vector<std::string> _normalize_match_terms(const Json& values) {
  Json list = values.is_array() ? values : Json::array({values});
  std::vector<std::string> terms;
  std::vector<std::string> seen;
  for (const Json& value : list) {
    std::string term = text::collapse(json_text(value));
    std::string key = _compact_match_text(term);
    // Repeats are recognised by compact form while the first spelling is kept: after
    // "Deep-Learning", a later "deep learning" has the same key "deeplearning" and is skipped.
    if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    terms.push_back(std::move(term));
  }
  return terms;
}

MatchCoverage _match_coverage(const std::vector<std::string>& terms, std::string_view text) {
  MatchCoverage coverage;
  // Returning early leaves the fraction at 0 and keeps the division below from having a zero
  // divisor.
  if (terms.empty() || text.empty()) return coverage;
  for (const std::string& term : terms) {
    if (_term_in_match_text(term, text)) coverage.matched.push_back(term);
  }
  coverage.fraction = static_cast<double>(coverage.matched.size()) / static_cast<double>(terms.size());
  return coverage;
}

Json score_paper_match(std::string_view query, const Json& paper, const Json& core_terms, const Json& expanded_terms) {
  std::string title = _search_match_text(field_text(paper, "title"));
  std::string abstract = _search_match_text(field_text(paper, "abstract"));
  std::string whole_query = text::trim(query);

  auto phrase_hit = [&](const char* reason, const char* scope) {
    return Json{{"match_score", 100},
                {"match_reasons", Json::array({reason})},
                {"matched_terms", Json::array({whole_query})},
                {"match_scope", scope}};
  };
  // The title is tried before the abstract, so a phrase found in both is reported with the scope
  // "title".
  if (_term_in_match_text(query, title)) return phrase_hit("原始查询完整命中标题", "title");
  if (_term_in_match_text(query, abstract)) return phrase_hit("原始查询完整命中摘要", "abstract");

  std::vector<std::string> core = _normalize_match_terms(core_terms);
  // Without usable core terms the whole query serves as a single term. It has just missed as a
  // phrase, so the points then normally come from expanded terms alone, at most 15.
  if (core.empty()) core = _normalize_match_terms(Json(std::string(query)));
  std::vector<std::string> core_keys;
  for (const std::string& term : core) core_keys.push_back(_compact_match_text(term));
  std::vector<std::string> expanded;
  for (std::string& term : _normalize_match_terms(expanded_terms)) {
    // An expanded term with the same compact form as a core term is dropped, so one word cannot
    // earn points under both weights.
    if (std::find(core_keys.begin(), core_keys.end(), _compact_match_text(term)) == core_keys.end())
      expanded.push_back(std::move(term));
  }

  MatchCoverage ct = _match_coverage(core, title);
  MatchCoverage ca = _match_coverage(core, abstract);
  MatchCoverage et = _match_coverage(expanded, title);
  MatchCoverage ea = _match_coverage(expanded, abstract);

  // The weights add up to 100. With one of two core terms in the title and full coverage
  // elsewhere, raw is 27.5 + 30 + 10 + 5 = 72.5, which rounds to 72. Full coverage everywhere
  // gives 100 and is clamped to 99, which reserves 100 for a whole-phrase hit.
  double raw = 55.0 * ct.fraction + 30.0 * ca.fraction + 10.0 * et.fraction + 5.0 * ea.fraction;
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  int score = std::clamp(static_cast<int>(std::nearbyint(raw)), 0, 99);

  Json reasons = Json::array();
  Json matched = Json::array();
  const std::pair<const char*, const MatchCoverage*> parts[] = {
      {"核心词命中标题：", &ct}, {"核心词命中摘要：", &ca}, {"扩展词命中标题：", &et}, {"扩展词命中摘要：", &ea}};
  for (const auto& [prefix, coverage] : parts) {
    // A reason names at most four terms to stay short, while matched_terms receives every hit.
    if (!coverage->matched.empty()) reasons.push_back(prefix + join_first(coverage->matched, 4));
    for (const std::string& term : coverage->matched) matched.push_back(term);
  }
  if (reasons.empty()) reasons.push_back("未检测到可验证的关键词命中");

  // Any title hit decides the scope, even one by an expanded term while the core terms were found
  // only in the abstract.
  const char* scope = !ct.matched.empty() || !et.matched.empty()   ? "title"
                      : !ca.matched.empty() || !ea.matched.empty() ? "abstract"
                                                                   : "metadata";
  return Json{{"match_score", score}, {"match_reasons", reasons}, {"matched_terms", matched}, {"match_scope", scope}};
}

}  // namespace mirandel::search
