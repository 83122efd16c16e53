#include "search/semantic_scholar_adapter.h"

#include <algorithm>
#include <vector>

#include "search/paper_record_internal.h"
#include "search/paper_urls.h"
#include "search/provider_support.h"

namespace mirandel::search {

namespace {

constexpr const char* FAILURE = "Semantic Scholar 暂时无法连接";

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
  std::string journal = _clean_text(member(paper, "venue"));
  std::string year = year_text(member(paper, "year"));
  std::string abstract = _clean_text(member(paper, "abstract"));
  std::string link = _clean_text(member(paper, "url"));

  Json record;
  record["title"] = title;
  record["doi"] = trimmed_text(member(member(paper, "externalIds"), "DOI"));
  record["authors"] = join_author_names(names);
  record["journal"] = journal.empty() ? std::string(JOURNAL_PLACEHOLDER) : journal;
  record["year"] = year.empty() ? std::string(YEAR_PLACEHOLDER) : year;
  record["abstract"] = abstract.empty() ? std::string(ABSTRACT_PLACEHOLDER) : abstract;
  record["detail_url"] = is_safe_paper_url(link) ? link : "";
  record["source"] = "Semantic Scholar";
  return record;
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
  request.query = {{"query", query},
                   {"limit", std::to_string(std::max(20, limit * 2))},
                   {"fields", "title,authors,venue,year,abstract,url,externalIds"}};
  request.headers = {{"Accept", "application/json"}};
  request.timeout_seconds = timeout_seconds_;

  Json answer = fetch_json(*client_, request, FAILURE);
  Json records = Json::array();
  const Json& papers = member(answer, "data");
  if (papers.is_array()) {
    for (const Json& paper : papers) {
      if (!paper.is_object()) continue;
      Json record = normalize_paper(paper);
      if (!record.is_null()) records.push_back(std::move(record));
    }
  }
  return filter_usable_results(records, limit);
}

}  // namespace mirandel::search
