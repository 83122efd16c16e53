/*
 * Searches a JSON works API and converts each work into a paper record. The search builds the
 * request, takes the list under message.items from the answer and hands normalize_crossref_item to
 * records_from as the converter, after which filter_usable_results applies the limit. The
 * converter depends on nothing from the adapter, so a single work fetched elsewhere can go through
 * it as well.
 */
#include "search/crossref_adapter.h"

#include <algorithm>
#include <vector>

#include "core/url.h"
#include "core/version.h"
#include "search/paper_record_internal.h"
#include "search/paper_urls.h"
#include "search/provider_support.h"

namespace mirandel::search {

namespace {

constexpr size_t MAX_AUTHORS = 12;
constexpr const char* FAILURE = "Crossref 暂时无法连接";

// Joins the given and family parts with one blank, and a missing part leaves no stray blank. The
// "name" member is read only when both parts are empty.
std::string author_name(const Json& author) {
  std::string name;
  for (const char* part : {"given", "family"}) {
    std::string cleaned = _clean_text(member(author, part));
    if (cleaned.empty()) continue;
    if (!name.empty()) name += ' ';
    name += cleaned;
  }
  return name.empty() ? _clean_text(member(author, "name")) : name;
}

// The first of the date fields whose "date-parts" starts with a whole year; "" when none does.
std::string crossref_year(const Json& item) {
  for (const char* field : {"published-print", "published-online", "published", "issued"}) {
    const Json& parts = member(member(item, field), "date-parts");
    // The expected shape is a list of lists, so [[2021,3,4]] gives "2021". A field holding
    // [[null]] or an empty list is passed over and the next date field is tried.
    if (!parts.is_array() || parts.empty() || !parts[0].is_array() || parts[0].empty()) continue;
    const Json& year = parts[0][0];
    if (year.is_number_integer()) return json_text(year);
  }
  return "";
}

}  // namespace

CrossrefAdapter::CrossrefAdapter(double timeout_seconds, std::string base_url, std::shared_ptr<http::HttpClient> client)
    : HttpSearchProvider(timeout_seconds, std::move(base_url), std::move(client)) {}

Json CrossrefAdapter::search(const std::string& keyword, int limit, const std::string& sort) {
  std::string query = prepare_search_keyword(keyword);
  limit = normalize_search_limit(limit);
  bool by_date = sort == "published";

  http::Request request;
  request.url = endpoint(base_url_, "/works");
  // Rows are ten times the limit but at least 50: a limit of 3 asks for 50, a limit of 8 for 80.
  // The select list names the members normalize_crossref_item reads, so a member newly read there
  // must be added here or it will be absent from search answers.
  request.query = {
      {"query.bibliographic", query},
      {"rows", std::to_string(std::max(50, limit * 10))},
      {"select", "DOI,title,author,container-title,published-print,published-online,published,issued,abstract"},
      {"sort", by_date ? "published" : "relevance"},
  };
  // The order is sent only with the date sort, to put the newest works first.
  if (by_date) request.query.emplace_back("order", "desc");
  request.headers = {{"Accept", "application/json"}, {"User-Agent", METADATA_USER_AGENT}};
  request.timeout_seconds = timeout_seconds_;

  Json answer = fetch_json(*client_, request, FAILURE);
  return filter_usable_results(records_from(member(member(answer, "message"), "items"), normalize_crossref_item),
                               limit);
}

Json normalize_crossref_item(const Json& item) {
  if (!item.is_object()) return nullptr;
  std::string title = _first_text(member(item, "title"));
  if (title.empty()) return nullptr;

  std::vector<std::string> names;
  const Json& authors = member(item, "author");
  if (authors.is_array()) {
    // The bound counts list positions, not names, so an entry that is no object still uses up one
    // of the twelve.
    for (size_t i = 0; i < authors.size() && i < MAX_AUTHORS; ++i) {
      if (authors[i].is_object()) names.push_back(author_name(authors[i]));
    }
  }

  std::string doi = trimmed_text(member(item, "DOI"));
  std::string detail_url;
  if (!doi.empty()) {
    // Slashes and parentheses stay readable while other reserved characters are escaped:
    // "10.1000/a;b" ends in "a%3Bb". The link has to be built before doi is moved into the record
    // below.
    std::string candidate = doi_resolver_url(url::percent_encode(doi, "/()"));
    if (is_safe_paper_url(candidate)) detail_url = std::move(candidate);
  }
  return make_paper_record({.title = std::move(title),
                            .doi = std::move(doi),
                            .authors = join_author_names(names),
                            .journal = _first_text(member(item, "container-title")),
                            .year = crossref_year(item),
                            .abstract = _clean_text(member(item, "abstract")),
                            .detail_url = std::move(detail_url),
                            .source = "Crossref"});
}

}  // namespace mirandel::search
