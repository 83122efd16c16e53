#include "search/pubmed_adapter.h"

#include <algorithm>
#include <map>
#include <pugixml.hpp>
#include <vector>

#include "core/url.h"
#include "search/paper_record_internal.h"
#include "search/provider_support.h"

namespace mirandel::search {

namespace {

constexpr const char* FAILURE = "PubMed 暂时无法连接";
constexpr size_t SUMMARY_COUNT = 20;
constexpr size_t ABSTRACT_COUNT = 10;

std::string join_ids(const std::vector<std::string>& ids, size_t count) {
  std::string joined;
  for (size_t i = 0; i < ids.size() && i < count; ++i) {
    if (i) joined += ',';
    joined += ids[i];
  }
  return joined;
}

bool starts_with_four_digits(std::string_view s) {
  if (s.size() < 4) return false;
  return std::all_of(s.begin(), s.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

enum class Walk { Descend, SkipInside, Stop };

// Visits the elements named `name` below `node` in document order; `visit` says how to go on.
void each_descendant(const pugi::xml_node& node, std::string_view name, const auto& visit) {
  pugi::xml_node at = node.first_child();
  while (at) {
    bool descend = true;
    if (at.type() == pugi::node_element && at.name() == name) {
      Walk next = visit(at);
      if (next == Walk::Stop) return;
      descend = next == Walk::Descend;
    }
    at = next_in_subtree(at, node, descend);
  }
}

// The PMID directly under the first MedlineCitation (below the article) that has one.
std::string article_id(const pugi::xml_node& article) {
  std::string id;
  each_descendant(article, "MedlineCitation", [&](const pugi::xml_node& citation) {
    pugi::xml_node pmid = citation.child("PMID");
    if (!pmid) return Walk::Descend;
    id = leading_text(pmid);
    return Walk::Stop;
  });
  return id;
}

// Identifier -> abstract from an efetch answer, the full text of every AbstractText joined
// by single blanks (structured abstracts have several).
std::map<std::string, std::string> parse_abstracts(const std::string& body) {
  std::map<std::string, std::string> abstracts;
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto)) return abstracts;
  // Neither articles nor abstract parts nest in a real answer; not walking into them again
  // keeps a hostile one linear (and the text of a nested part is already in its outer one).
  auto take = [&](const pugi::xml_node& article) {
    std::string id = article_id(article);
    if (id.empty()) return Walk::SkipInside;
    std::string abstract;
    each_descendant(article, "AbstractText", [&](const pugi::xml_node& part) {
      if (!abstract.empty()) abstract += ' ';
      abstract += all_text(part);
      return Walk::SkipInside;
    });
    abstracts[id] = abstract;
    return Walk::SkipInside;
  };
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) == "PubmedArticle") {
    take(root);
  } else {
    each_descendant(root, "PubmedArticle", take);
  }
  return abstracts;
}

}  // namespace

PubMedAdapter::PubMedAdapter(double timeout_seconds, std::string base_url, std::string site_url,
                             std::shared_ptr<http::HttpClient> client)
    : HttpSearchProvider(timeout_seconds, std::move(base_url), std::move(client)), site_url_(std::move(site_url)) {}

Json PubMedAdapter::search(const std::string& keyword, int limit, const std::string&) {
  std::string query = prepare_search_keyword(keyword);
  limit = normalize_search_limit(limit);

  http::Request find;
  find.url = endpoint(base_url_, "/entrez/eutils/esearch.fcgi");
  find.query = {
      {"db", "pubmed"}, {"term", query}, {"retmax", std::to_string(std::max(20, limit * 2))}, {"retmode", "json"}};
  find.headers = {{"Accept", "application/json"}};
  find.timeout_seconds = timeout_seconds_;
  Json found = fetch_json(*client_, find, FAILURE);

  std::vector<std::string> ids;
  const Json& id_list = member(member(found, "esearchresult"), "idlist");
  if (id_list.is_array()) {
    for (const Json& id : id_list) ids.push_back(json_text(id));
  }
  if (ids.empty()) return Json::array();

  http::Request summarize = find;
  summarize.url = endpoint(base_url_, "/entrez/eutils/esummary.fcgi");
  summarize.query = {{"db", "pubmed"}, {"id", join_ids(ids, SUMMARY_COUNT)}, {"retmode", "json"}};
  Json summaries = member(fetch_json(*client_, summarize, FAILURE), "result");

  // Abstracts are a bonus: when their request fails, the search goes on without them. An
  // unreadable answer already gives none, so only the request itself can fail here.
  std::map<std::string, std::string> abstracts;
  try {
    http::Request fetch;
    fetch.url = endpoint(base_url_, "/entrez/eutils/efetch.fcgi");
    fetch.query = {
        {"db", "pubmed"}, {"id", join_ids(ids, ABSTRACT_COUNT)}, {"rettype", "abstract"}, {"retmode", "xml"}};
    fetch.timeout_seconds = timeout_seconds_;
    abstracts = parse_abstracts(client_->send(fetch).body);
  } catch (const http::HttpError&) {
    // No abstracts, then.
  }

  Json records = Json::array();
  for (const std::string& id : ids) {
    const Json& summary = member(summaries, id);
    if (!summary.is_object()) continue;
    std::string title = _clean_text(member(summary, "title"));
    if (title.empty()) continue;

    std::vector<std::string> names;
    const Json& authors = member(summary, "authors");
    if (authors.is_array()) {
      for (const Json& author : authors) {
        if (author.is_object()) names.push_back(_clean_text(member(author, "name")));
      }
    }
    std::string journal = _clean_text(member(summary, "fulljournalname"));
    if (journal.empty()) journal = _clean_text(member(summary, "source"));
    if (journal.empty()) journal = "PubMed";
    std::string pubdate = _clean_text(member(summary, "pubdate"));
    auto abstract = abstracts.find(id);
    records.push_back(
        make_paper_record({.title = std::move(title),
                           .doi = std::nullopt,
                           .authors = join_author_names(names),
                           .journal = std::move(journal),
                           .year = starts_with_four_digits(pubdate) ? pubdate.substr(0, 4) : std::string(),
                           .abstract = abstract != abstracts.end() ? abstract->second : std::string(),
                           .detail_url = endpoint(site_url_, "/" + url::percent_encode(id, "") + "/"),
                           .source = "PubMed"}));
  }
  return filter_usable_results(records, limit);
}

}  // namespace mirandel::search
