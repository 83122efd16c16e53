/*
 * Turns a keyword into one paper-search request and the JSON answer into common paper records. The
 * search method cleans the keyword and limit, fetches the answer, maps the entries under "data"
 * through normalize_paper, and filters the records down to the limit.
 */
#include "search/semantic_scholar_adapter.h"

#include <algorithm>
#include <vector>

#include "search/paper_record_internal.h"
#include "search/paper_urls.h"
#include "search/provider_support.h"

namespace mirandel::search {

namespace {

constexpr const char* FAILURE = "Semantic Scholar 暂时无法连接";

// Gives null instead of a record when the cleaned title is empty. Author entries that are not
// objects are skipped, and a link that fails is_safe_paper_url becomes an empty detail_url while
// the rest of the record is kept.
Json normalize_paper(const Json& paper) {
  std::string title = _clean_text(member(paper, "title"));
  if (title.empty()) return nullptr;

  std::vector<std::string> names;
  const Json& authors = member(paper, "authors");
  if (authors.is_array()) {
    for (const Json& author : authors) {
      if (author.is_object()) names.push_back(_clean_text(member(author, "name")));
    }
  }
  std::string link = _clean_text(member(paper, "url"));
  return make_paper_record({.title = std::move(title),
                            .doi = trimmed_text(member(member(paper, "externalIds"), "DOI")),
                            .authors = join_author_names(names),
                            .journal = _clean_text(member(paper, "venue")),
                            .year = year_text(member(paper, "year")),
                            .abstract = _clean_text(member(paper, "abstract")),
                            .detail_url = is_safe_paper_url(link) ? link : std::string(),
                            .source = "Semantic Scholar"});
}

}  // namespace

SemanticScholarAdapter::SemanticScholarAdapter(double timeout_seconds, std::string base_url,
                                               std::shared_ptr<http::HttpClient> client)
    : HttpSearchProvider(timeout_seconds, std::move(base_url), std::move(client)) {}

Json SemanticScholarAdapter::search(const std::string& keyword, int limit, const std::string&) {
  std::string query = prepare_search_keyword(keyword);
  limit = normalize_search_limit(limit);

  http::Request request;
  request.url = endpoint(base_url_, "/graph/v1/paper/search");
  // Asks for more than the caller wants, since filtering may drop entries: a normalized limit of 5
  // requests 20, one of 15 requests 30. The fields listed must cover every member normalize_paper
  // reads.
  request.query = {{"query", query},
                   {"limit", std::to_string(std::max(20, limit * 2))},
                   {"fields", "title,authors,venue,year,abstract,url,externalIds"}};
  request.headers = {{"Accept", "application/json"}};
  request.timeout_seconds = timeout_seconds_;

  Json answer = fetch_json(*client_, request, FAILURE);
  return filter_usable_results(records_from(member(answer, "data"), normalize_paper), limit);
}

}  // namespace mirandel::search
