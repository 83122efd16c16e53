/*
 * Builds, cleans, filters and identifies the paper records that search providers hand on.
 * Providers clean raw fields with the text helpers, pass them to make_paper_record, which fills
 * gaps with placeholders, and then run the list through filter_usable_results. Keywords and limits
 * from callers are normalised here too, so a provider works with a non-empty query and a limit
 * within range. paper_identity gives a record a key by which copies of one paper can be
 * recognised.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/text.h"
#include "search/html_entities.h"
#include "search/match_scoring.h"
#include "search/match_scoring_internal.h"
#include "search/paper_record_internal.h"

namespace mirandel::search {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only what has the shape of a markup tag is removed: "<" directly followed by a letter,
// "/", "!" or "?", through the next ">". Without that shape "<" is literal text.
std::string strip_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, lt - i));
    char next = lt + 1 < s.size() ? s[lt + 1] : '\0';
    size_t gt = std::string_view::npos;
    if (is_ascii_letter(next) || next == '/' || next == '!' || next == '?') gt = s.find('>', lt + 1);
    // Without a tag shape or a closing ">", only the "<" itself is copied and scanning resumes
    // right after it, so "p < 0.05" survives whole.
    if (gt == std::string_view::npos) {
      out.push_back('<');
      i = lt + 1;
    } else {
      // A blank takes the tag's place so that the words around it stay apart: "deep<br>learning"
      // becomes "deep learning".
      out.push_back(' ');
      i = gt + 1;
    }
  }
  return out;
}

bool contains(const auto& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Parses optional sign and decimal digits, saturating far beyond the clamp range.
bool parse_whole_number(std::string_view s, long long& out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Empty text or a lone sign is not a number.
  if (i == s.size()) return false;
  long long value = 0;
  for (; i < s.size(); ++i) {
    if (!is_ascii_digit(s[i])) return false;
    // Capping at every digit keeps value * 10 far inside the range of long long however long the
    // input is, while the loop still checks the remaining characters.
    value = std::min<long long>(value * 10 + (s[i] - '0'), 1'000'000'000LL);
  }
  out = negative ? -value : value;
  return true;
}

// The first DOI-shaped run: "10." + 4 to 9 digits + "/" + suffix characters.
std::string find_doi(std::string_view s) {
  auto suffix_char = [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == ';' || c == '(' ||
           c == ')' || c == '/' || c == ':';
  };
  for (size_t start = s.find("10."); start != std::string_view::npos; start = s.find("10.", start + 1)) {
    size_t i = start + 3, digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
    // All digits are counted before the test, so a run of ten is refused rather than cut to nine.
    // The search then goes on to the next "10.".
    if (digits < 4 || digits > 9 || i >= s.size() || s[i] != '/') continue;
    size_t suffix = ++i;
    while (i < s.size() && suffix_char(s[i])) ++i;
    if (i == suffix) continue;
    // The suffix characters include "." and ";", so punctuation that ends a sentence is taken in
    // and has to be trimmed: "10.1234/abc." yields "10.1234/abc".
    std::string doi(s.substr(start, i - start));
    while (!doi.empty() && (doi.back() == '.' || doi.back() == ',' || doi.back() == ';')) doi.pop_back();
    return doi;
  }
  return "";
}

}  // namespace

// An unknown key is returned as its own label.
std::string source_label(std::string_view key) {
  for (const auto& [k, label] : SOURCE_LABELS) {
    if (k == key) return std::string(label);
  }
  return std::string(key);
}

Json make_paper_record(PaperFields fields) {
  auto or_placeholder = [](std::string& value, std::string_view placeholder) {
    return value.empty() ? std::string(placeholder) : std::move(value);
  };
  Json record = Json::object();
  record["title"] = std::move(fields.title);
  // The key "doi" exists only when the provider set the field. A field set to an empty string is
  // still written, unlike authors, journal, year and abstract, whose empty values are replaced by
  // placeholders.
  if (fields.doi) record["doi"] = std::move(*fields.doi);
  record["authors"] = or_placeholder(fields.authors, AUTHORS_PLACEHOLDER);
  record["journal"] = or_placeholder(fields.journal, JOURNAL_PLACEHOLDER);
  record["year"] = or_placeholder(fields.year, YEAR_PLACEHOLDER);
  record["abstract"] = or_placeholder(fields.abstract, ABSTRACT_PLACEHOLDER);
  record["detail_url"] = std::move(fields.detail_url);
  record["source"] = std::move(fields.source);
  return record;
}

std::string prepare_search_keyword(std::string_view keyword) {
  std::string cleaned = text::collapse(keyword);
  if (cleaned.empty()) throw ValidationError("请输入检索关键词");
  return cleaned;
}

// Tags are removed before character references are decoded. In the other order an escaped
// "&lt;b&gt;" would turn into a tag and vanish, whereas now it stays as the literal text "<b>".
std::string clean_text(std::string_view value) {
  // collapse also replaces invalid UTF-8 with U+FFFD.
  return text::collapse(decode_html_references(strip_tags(value)));
}

std::string _clean_text(const Json& value) {
  if (!value.is_string()) return "";
  return clean_text(value.get_ref<const std::string&>());
}

// For an array this is the first element that still has text after cleaning; elements that are not
// strings count as empty.
std::string _first_text(const Json& value) {
  if (!value.is_array()) return _clean_text(value);
  for (const Json& element : value) {
    std::string cleaned = _clean_text(element);
    if (!cleaned.empty()) return cleaned;
  }
  return "";
}

std::string trimmed_text(const Json& value) {
  if (!value.is_string()) return "";
  return text::trim(value.get_ref<const std::string&>());
}

// Anything that cannot be read as a number, such as null, a boolean or the text "3.7", leaves the
// default in place, while the number 3.7 is cut to 3. The default goes through the final clamp as
// well.
int normalize_search_limit(const Json& value, int default_value) {
  long long number = default_value;
  if (value.is_number_integer()) {
    // Large unsigned values are capped before the cast, since one beyond the signed range would
    // turn negative and end up as 1 instead of the maximum.
    number = value.is_number_unsigned() ? static_cast<long long>(std::min<uint64_t>(value.get<uint64_t>(), 1u << 30))
                                        : value.get<long long>();
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    // The clamp comes before the cast because converting a double that does not fit the integer
    // type is undefined; infinities and NaN keep the default.
    if (std::isfinite(d)) number = static_cast<long long>(std::clamp(std::trunc(d), -1e9, 1e9));
  } else if (value.is_string()) {
    long long parsed = 0;
    if (parse_whole_number(text::trim(value.get_ref<const std::string&>()), parsed)) number = parsed;
  }
  return static_cast<int>(std::clamp<long long>(number, 1, MAX_SEARCH_RESULTS));
}

Json filter_usable_results(const Json& results, int limit) {
  Json usable = Json::array();
  if (!results.is_array() || limit < 1) return usable;
  for (const Json& record : results) {
    if (!record.is_object()) continue;
    auto field = [&](const char* key) { return record.contains(key) ? _clean_text(record[key]) : std::string(); };
    // Authors and abstract are compared in cleaned form, so markup or extra blanks around a
    // placeholder do not hide it. The record itself is passed on unchanged.
    if (contains(MISSING_AUTHOR_VALUES, field("authors")) || contains(MISSING_ABSTRACT_VALUES, field("abstract")))
      continue;
    usable.push_back(record);
    if (static_cast<int>(usable.size()) >= limit) break;
  }
  return usable;
}

std::string paper_identity(const Json& paper) {
  auto text_of = [&](const char* key) {
    return paper.is_object() && paper.contains(key) ? text::trim(json_text(paper[key])) : std::string();
  };
  // A DOI is the strongest key, so it is looked for first in its own field and then inside the
  // link. Case folding makes "10.1234/ABC" and "10.1234/abc" one paper.
  for (const char* key : {"doi", "detail_url"}) {
    std::string doi = find_doi(text_of(key));
    if (!doi.empty()) return "doi:" + text::casefold(doi);
  }
  std::string title =
      _compact_match_text(paper.is_object() && paper.contains("title") ? json_text(paper["title"]) : "");
  if (!title.empty()) return "title:" + title;
  char address[32];
  // With neither DOI nor title, the object's address is the key. It tells apart records that exist
  // at the same time, but it changes when a record is copied or moved, so it must not be stored.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&paper));
  return std::string("record:") + address;
}

}  // namespace mirandel::search
