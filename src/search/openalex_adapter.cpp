/*
 * Queries the OpenAlex works endpoint and turns each answer entry into the common paper record.
 * The search cleans the keyword and limit, sends one request, maps the "results" through
 * normalize_work and lets filter_usable_results cut the list to the limit. Abstracts arrive as an
 * index from word to positions, so they are put back into reading order first.
 */
#include <algorithm>
#include <vector>

#include "search/openalex_adapter_internal.h"
#include "search/paper_record_internal.h"
#include "search/paper_urls.h"
#include "search/provider_support.h"

namespace mirandel::search {

namespace {

constexpr size_t MAX_AUTHORS = 12;
constexpr const char* FAILURE = "OpenAlex 暂时无法连接";

// OpenAlex writes DOIs as resolver addresses; the bare DOI is what follows the host.
std::string bare_doi(const std::string& value) {
  std::string marker = paper_site_hosts().doi + "/";
  size_t at = value.find(marker);
  // A value without the resolver host is returned unchanged, so a DOI that is already bare passes
  // through.
  return at == std::string::npos ? value : value.substr(at + marker.size());
}

Json normalize_work(const Json& work) {
  std::string title = _clean_text(member(work, "title"));
  // Null stands for a work without a usable title.
  if (title.empty()) return nullptr;

  std::vector<std::string> names;
  const Json& authorships = member(work, "authorships");
  if (authorships.is_array()) {
    for (const Json& authorship : authorships) {
      std::string name = _clean_text(member(member(authorship, "author"), "display_name"));
      // Empty names are skipped before the cap is applied, so they do not use up one of the
      // places.
      if (!name.empty() && names.size() < MAX_AUTHORS) names.push_back(std::move(name));
    }
  }
  std::string doi = bare_doi(trimmed_text(member(work, "doi")));
  std::string detail_url;
  if (!doi.empty()) {
    std::string candidate = doi_resolver_url(doi);
    // The link is kept only if it passes the URL check; otherwise detail_url stays empty while the
    // record still carries the DOI.
    if (is_safe_paper_url(candidate)) detail_url = std::move(candidate);
  }
  return make_paper_record(
      {.title = std::move(title),
       .doi = std::move(doi),
       .authors = join_author_names(names),
       .journal = _clean_text(member(member(member(work, "primary_location"), "source"), "display_name")),
       .year = year_text(member(work, "publication_year")),
       .abstract = _reconstruct_openalex_abstract(member(work, "abstract_inverted_index")),
       .detail_url = std::move(detail_url),
       .source = "OpenAlex"});
}

}  // namespace

OpenAlexAdapter::OpenAlexAdapter(double timeout_seconds, std::string base_url, std::string contact_email,
                                 std::shared_ptr<http::HttpClient> client)
    : HttpSearchProvider(timeout_seconds, std::move(base_url), std::move(client)),
      contact_email_(std::move(contact_email)) {}

Json OpenAlexAdapter::search(const std::string& keyword, int limit, const std::string&) {
  std::string query = prepare_search_keyword(keyword);
  limit = normalize_search_limit(limit);

  http::Request request;
  request.url = endpoint(base_url_, "/works");
  // More works are requested than wanted because filter_usable_results later drops those lacking
  // authors or an abstract. A limit of 5 asks for 25, a limit of 10 for 30.
  request.query = {{"search", query}, {"per-page", std::to_string(std::max(25, limit * 3))}};
  if (!contact_email_.empty()) request.query.emplace_back("mailto", contact_email_);
  request.headers = {{"Accept", "application/json"}};
  request.timeout_seconds = timeout_seconds_;

  Json answer = fetch_json(*client_, request, FAILURE);
  return filter_usable_results(records_from(member(answer, "results"), normalize_work), limit);
}

std::string _reconstruct_openalex_abstract(const Json& inverted_index) {
  if (!inverted_index.is_object() || inverted_index.empty()) return "";
  struct Placed {
    long long position;
    // Points at the key inside inverted_index rather than copying it, so the index must stay
    // unchanged until the text is built.
    const std::string* word;
  };
  std::vector<Placed> placed;
  for (auto it = inverted_index.begin(); it != inverted_index.end(); ++it) {
    if (!it.value().is_array()) continue;
    for (const Json& position : it.value()) {
      // A word is placed once for each of its positions, and entries that are not integers are
      // ignored. {"deep": [0, 2], "learning": [1]} becomes "deep learning deep" after sorting.
      if (position.is_number_integer()) placed.push_back({position.get<long long>(), &it.key()});
    }
  }
  // The stable sort keeps words that claim the same position in the order the index lists them, so
  // the result is repeatable.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.position < b.position; });
  std::string text;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (i) text += ' ';
    text += *placed[i].word;
  }
  return text;
}

}  // namespace mirandel::search
