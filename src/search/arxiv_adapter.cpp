/*
 * Asks an Atom feed for papers matching a keyword and turns its entries into paper records. The
 * search cleans the keyword and limit, fetches the reply, parses it as XML, passes the entries one
 * by one through normalize_entry, and lets filter_usable_results bring the list down to the limit.
 * An entry without a title comes back as null and is dropped before that filter. A reply that does
 * not parse as XML raises ProviderUnavailable with the same message that is handed to fetch_body.
 */
#include "search/arxiv_adapter.h"

#include <algorithm>
#include <pugixml.hpp>
#include <vector>

#include "core/text.h"
#include "search/paper_urls.h"
#include "search/provider_support.h"
#include "search/xml_names.h"

namespace mirandel::search {

namespace {

constexpr std::string_view ATOM = "http://www.w3.org/2005/Atom";
constexpr const char* FAILURE = "arXiv 暂时无法连接";

std::string child_text(const pugi::xml_node& parent, std::string_view name) {
  // An absent child gives an empty text, so callers can clean and cut the result without testing
  // for it.
  pugi::xml_node child = child_element(parent, ATOM, name);
  return child ? leading_text(child) : std::string();
}

Json normalize_entry(const pugi::xml_node& entry) {
  // Long titles arrive wrapped over several lines; cleaning joins them with single blanks.
  std::string title = clean_text(child_text(entry, "title"));
  if (title.empty()) return nullptr;

  std::vector<std::string> names;
  for (pugi::xml_node child = entry.first_child(); child; child = child.next_sibling()) {
    if (is_element(child, ATOM, "author")) names.push_back(clean_text(child_text(child, "name")));
  }
  // The first "alternate" link decides: the loop stops there even when its address is rejected,
  // and the record then has an empty detail_url.
  std::string detail_url;
  for (pugi::xml_node child = entry.first_child(); child; child = child.next_sibling()) {
    if (is_element(child, ATOM, "link") && std::string_view(child.attribute("rel").value()) == "alternate") {
      std::string href = child.attribute("href").value();
      if (is_safe_paper_url(href)) detail_url = std::move(href);
      break;
    }
  }

  // The year is the start of the published timestamp: "2021-03-04T00:00:00Z" gives "2021", and a
  // missing timestamp gives an empty year.
  return make_paper_record({.title = std::move(title),
                            .doi = std::nullopt,
                            .authors = join_author_names(names),
                            .journal = "arXiv",
                            .year = text::cut(clean_text(child_text(entry, "published")), 4),
                            .abstract = clean_text(child_text(entry, "summary")),
                            .detail_url = std::move(detail_url),
                            .source = "arXiv"});
}

}  // namespace

ArxivAdapter::ArxivAdapter(double timeout_seconds, std::string base_url, std::shared_ptr<http::HttpClient> client)
    : HttpSearchProvider(timeout_seconds, std::move(base_url), std::move(client)) {}

Json ArxivAdapter::search(const std::string& keyword, int limit, const std::string&) {
  std::string query = prepare_search_keyword(keyword);
  limit = normalize_search_limit(limit);

  http::Request request;
  request.url = endpoint(base_url_, "/api/query");
  // Spare entries are requested because some are dropped later: a limit of 5 asks for 20, a limit
  // of 12 for 24.
  request.query = {{"search_query", "all:" + query},
                   {"start", "0"},
                   {"max_results", std::to_string(std::max(20, limit * 2))},
                   {"sortBy", "relevance"}};
  request.headers = {{"Accept", "application/atom+xml"}};
  request.timeout_seconds = timeout_seconds_;

  std::string body = fetch_body(*client_, request, FAILURE);
  pugi::xml_document document;
  // Malformed XML counts as a provider failure, so it is not mistaken for a search without hits.
  if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto)) {
    throw ProviderUnavailable(FAILURE);
  }
  Json records = Json::array();
  pugi::xml_node root = document.document_element();
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (!is_element(child, ATOM, "entry")) continue;
    Json record = normalize_entry(child);
    if (!record.is_null()) records.push_back(std::move(record));
  }
  return filter_usable_results(records, limit);
}

}  // namespace mirandel::search
