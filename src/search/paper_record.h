#pragma once
// The paper record that every search provider produces, the provider contract with its
// error kinds, and the pure helpers all providers share: text cleaning, the result-count
// clamp, the filter that drops records without real authors or abstract, and the identity
// key that recognises one paper across providers.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/json.h"

namespace mirandel::search {

inline constexpr int DEFAULT_SEARCH_RESULTS = 10;
inline constexpr int MAX_SEARCH_RESULTS = 20;
// Time-out of one network step of the Crossref, OpenAlex and arXiv providers.
inline constexpr double DEFAULT_HTTP_TIMEOUT_SECONDS = 8.0;

// Placeholders a record holds when the service told us nothing.
inline constexpr std::string_view AUTHORS_PLACEHOLDER = "作者信息暂缺";
inline constexpr std::string_view JOURNAL_PLACEHOLDER = "来源信息暂缺";
inline constexpr std::string_view YEAR_PLACEHOLDER = "年份暂缺";
inline constexpr std::string_view ABSTRACT_PLACEHOLDER = "该数据源暂未提供摘要";
inline constexpr std::string_view PORTAL_ABSTRACT_PLACEHOLDER = "暂无摘要";

inline constexpr std::array<std::string_view, 4> MISSING_AUTHOR_VALUES = {"", "作者暂缺", "未知作者", "作者信息暂缺"};
inline constexpr std::array<std::string_view, 4> MISSING_ABSTRACT_VALUES = {"", "摘要暂缺", "暂无摘要",
                                                                            "该数据源暂未提供摘要"};

// Source key -> the label records and messages show.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SOURCE_LABELS = {{
    {"crossref", "Crossref"},
    {"openalex", "OpenAlex"},
    {"arxiv", "arXiv"},
    {"pubmed", "PubMed"},
    {"semanticscholar", "Semantic Scholar"},
    {"korvane", "Korvane"},
}};

// The label of a source key; a key without one is shown as itself.
std::string source_label(std::string_view key);

// What a provider read about one paper, already cleaned.
struct PaperFields {
  std::string title;
  // Set by the providers that report DOIs, even when a paper has none; the others leave it out.
  std::optional<std::string> doi;
  std::string authors;
  std::string journal;
  std::string year;
  std::string abstract;
  std::string detail_url;
  std::string source;
};

// The paper record every provider answers with: title, doi (when set), authors, journal, year,
// abstract, detail_url and source, in that order. Empty authors, journal, year and abstract
// become their placeholders.
Json make_paper_record(PaperFields fields);

// The records `normalize` makes of the objects in `items` (none when it is not an array), in
// order, leaving out the null it gives for an entry that is no paper.
template <typename Normalize>
Json records_from(const Json& items, Normalize&& normalize) {
  Json records = Json::array();
  if (!items.is_array()) return records;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    Json record = normalize(item);
    if (!record.is_null()) records.push_back(std::move(record));
  }
  return records;
}

// A provider could not complete a paper search.
class PaperSearchError : public Error {
 public:
  using Error::Error;
};

// A provider could not be reached before its short time-out; the message is shown as is.
class ProviderUnavailable : public PaperSearchError {
 public:
  using PaperSearchError::PaperSearchError;
};

// One search service. `search` answers a JSON array of paper records, best first, already
// passed through `filter_usable_results`. Only services that can sort honour `sort`
// ("relevance" or "published"). An empty keyword fails with ValidationError
// "请输入检索关键词"; an unusable service with ProviderUnavailable.
class SearchProvider {
 public:
  virtual ~SearchProvider() = default;
  virtual Json search(const std::string& keyword, int limit, const std::string& sort) = 0;
};

// The keyword as every provider sends it: trimmed, inner white space collapsed. Throws
// ValidationError "请输入检索关键词" when nothing is left.
std::string prepare_search_keyword(std::string_view keyword);

// Display text from markup: tag-shaped runs ("<" then a letter, "/", "!" or "?", up to the
// next ">") become a blank, HTML character references are decoded, white space collapses.
// Lone comparison signs ("p < 0.05") survive.
std::string clean_text(std::string_view value);
// A JSON text trimmed; any other value gives the empty text. For identifiers such as DOIs,
// which must never lose characters to markup cleaning.
std::string trimmed_text(const Json& value);

// A whole number in 1..MAX_SEARCH_RESULTS: numbers are truncated toward zero, texts must
// spell a whole decimal number; anything else gives `default_value` (itself clamped).
int normalize_search_limit(const Json& value, int default_value = DEFAULT_SEARCH_RESULTS);

// The records (objects only, in order, unchanged) whose cleaned authors and abstract are
// not placeholders, at most `limit` of them.
Json filter_usable_results(const Json& results, int limit = DEFAULT_SEARCH_RESULTS);

// "doi:" + the case-folded DOI found in `doi` or `detail_url`; else "title:" + the
// compacted title; else "record:" + the record's address, which is unique while the record
// object lives (so untitled records without DOI never collapse into one).
std::string paper_identity(const Json& paper);

}  // namespace mirandel::search
