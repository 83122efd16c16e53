/*
 * Builds the citation graph of one paper: its DOI selects the service's entry, the details request
 * decides success, and references, citations and recommendations are then fetched one after
 * another under the returned paperId. Answers pass through `_semantic_get` and paper objects
 * through `_semantic_paper_record`, so nodes and similar papers share one record shape. Both
 * relation lists are collected first and turned into nodes and edges afterwards, which lets one
 * duplicate check span them.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/text.h"
#include "core/url.h"
#include "core/version.h"
#include "search/paper_record.h"
#include "search/paper_record_internal.h"
#include "search/paper_relations_internal.h"
#include "search/paper_urls.h"
#include "search/provider_support.h"

namespace mirandel::search {

namespace {

// These are the fields `_semantic_paper_record` reads. Without title every record would become
// null; a missing venue, year or abstract would only yield its placeholder.
constexpr const char* PAPER_FIELDS = "title,authors,venue,year,abstract,url,externalIds";
constexpr const char* SOURCE = "Semantic Scholar";

// Empty nodes and edges come along so that a reader can loop over both without looking at `ok`
// first.
Json failure(const char* code, const char* message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["code"] = code;
  answer["message"] = message;
  answer["nodes"] = Json::array();
  answer["edges"] = Json::array();
  return answer;
}

// The service's addresses are sent as written (commas and dots unencoded), without blanks.
std::string address(const std::string& base_url, const std::string& path_and_query) {
  std::string compact;
  for (char c : path_and_query) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
  }
  return endpoint(base_url, compact);
}

// A whole number as the page may send it: a number (truncated toward zero), a boolean, or a
// text spelling a whole decimal number with optional sign and surrounding blanks; clamped.
long long relation_limit(const Json& value) {
  long double number = 0;
  if (value.is_boolean()) {
    // Both booleans end as 1, because the clamp lifts false from 0.
    number = value.get<bool>() ? 1 : 0;
  } else if (value.is_number()) {
    // Truncation comes before the clamp: 12.9 gives 12, and 0.9 gives 0, which is then raised to
    // 1. Infinity and NaN are refused rather than clamped.
    number = std::trunc(value.get<long double>());
    if (!std::isfinite(number)) throw std::invalid_argument("limit is not a whole number");
  } else if (value.is_string()) {
    std::string spelled = text::trim(value.get<std::string>());
    bool negative = !spelled.empty() && spelled[0] == '-';
    // One sign at most is dropped: "+8" leaves "8", while "--8" leaves "-8" and a lone "-" leaves
    // nothing, and both are refused below.
    std::string digits = spelled.substr(!spelled.empty() && (spelled[0] == '+' || negative) ? 1 : 0);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw std::invalid_argument("limit is not a whole number");
    // Leading zeros must go before the length test, or "00000008" would count as a huge number.
    // For "000" nothing but zeros is found, so `min` erases the whole text and the value becomes
    // 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Anything longer lies far outside the clamp range: only its sign matters.
    number = digits.size() > 6 ? MAX_RELATION_LIMIT + 1 : (digits.empty() ? 0 : std::stold(digits));
    if (negative) number = -number;
  } else {
    throw std::invalid_argument("limit is not a whole number");
  }
  // The clamp must precede the cast, since converting a floating value outside the range of long
  // long is undefined.
  return static_cast<long long>(std::clamp<long double>(number, 1, MAX_RELATION_LIMIT));
}

struct Relation {
  std::string kind;  // "references" or "citations"
  Json record;
};

// The answer of one relations request; nothing when the service could not be reached or did
// not answer JSON. Any other failure is a fault of this program and propagates.
std::optional<Json> semantic_answer(http::HttpClient& client, const std::string& address_text) {
  try {
    // JSON that is not an object arrives here as an empty object, not as nothing, so the caller
    // sees an answer with no members rather than a connection failure.
    return _semantic_get(client, address_text, RELATIONS_TIMEOUT_SECONDS);
  } catch (const http::HttpError&) {
    return std::nullopt;
  } catch (const http::DecodeError&) {
    return std::nullopt;
  }
}

// Records of one relation list ("data" -> each object's `wrapper`); a failed request adds
// nothing.
void gather(http::HttpClient& client, const std::string& address_text, const char* wrapper, const char* kind,
            std::vector<Relation>& into) {
  std::optional<Json> answer = semantic_answer(client, address_text);
  if (!answer) return;
  // `data` may point into `answer`, which therefore has to stay alive until the loop ends.
  const Json& data = member(*answer, "data");
  if (!data.is_array()) return;
  for (const Json& item : data) {
    // An entry without the wrapper, or whose paper has no title, gives a null record and is
    // skipped.
    Json record = _semantic_paper_record(member(item, wrapper));
    if (!record.is_null()) into.push_back({kind, std::move(record)});
  }
}

// The limit counts the records kept, not the entries read, so untitled entries do not use up
// places. Papers already present as relations are not removed from this list.
Json similar_papers(http::HttpClient& client, const std::string& address_text, long long limit) {
  Json similar = Json::array();
  std::optional<Json> answer = semantic_answer(client, address_text);
  if (!answer) return similar;
  const Json& recommended = member(*answer, "recommendedPapers");
  if (!recommended.is_array()) return similar;
  for (const Json& item : recommended) {
    if (static_cast<long long>(similar.size()) >= limit) break;
    Json record = _semantic_paper_record(item);
    if (!record.is_null()) similar.push_back(std::move(record));
  }
  return similar;
}

}  // namespace

std::string relation_doi(const Json& paper) {
  // A DOI in the record wins without further checks; the link is consulted only when this text is
  // blank.
  std::string doi = text::trim(json_text(member(paper, "doi")));
  if (!doi.empty()) return doi;
  auto link = url::parse(json_text(member(paper, "detail_url")));
  if (!link) return "";
  const PaperSiteHosts& hosts = paper_site_hosts();
  std::string host = text::casefold(link->host);
  if (host != hosts.doi && host != hosts.doi_legacy) return "";
  // With doi.org as the resolver, a path of "/10.1000%2Fabc/" loses its outer slashes and decodes
  // to "10.1000/abc". Stripping before decoding keeps a final slash that was percent-encoded.
  std::string_view path = link->path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Resolver links hold the DOI percent-encoded; the details request encodes it again.
  return text::trim(text::to_valid_utf8(url::percent_decode(path)));
}

Json _semantic_get(http::HttpClient& client, const std::string& address_text, double timeout_seconds) {
  http::Request request;
  request.url = address_text;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", RELATIONS_USER_AGENT}};
  request.timeout_seconds = timeout_seconds;
  Json answer = http::parse_json_body(client.send(request).body);
  return answer.is_object() ? answer : Json::object();
}

// The record is assembled by hand so that `doi` is present even when empty;
// `fetch_paper_relations` reads that key from each relation.
Json _semantic_paper_record(const Json& value) {
  if (!value.is_object()) return nullptr;
  std::string title = _clean_text(member(value, "title"));
  if (title.empty()) return nullptr;

  // Like the search records, the DOI is only trimmed: markup cleaning could eat parts of it.
  std::string doi = trimmed_text(member(member(value, "externalIds"), "DOI"));
  std::string link = _clean_text(member(value, "url"));
  // Only an unsafe link is replaced, and it becomes empty when there is no DOI to build from. An
  // absent link stays empty even if the DOI is known.
  if (!link.empty() && !is_safe_paper_url(link)) {
    link = doi.empty() ? "" : doi_resolver_url(url::percent_encode(doi, "/()"));
  }
  std::vector<std::string> names;
  const Json& authors = member(value, "authors");
  if (authors.is_array()) {
    // An author that is not an object adds an empty name here, which `join_author_names` leaves
    // out.
    for (const Json& author : authors) names.push_back(_clean_text(member(author, "name")));
  }
  std::string journal = _clean_text(member(value, "venue"));
  std::string year = year_text(member(value, "year"));
  std::string abstract = _clean_text(member(value, "abstract"));

  Json record = Json::object();
  record["title"] = title;
  record["doi"] = doi;
  record["authors"] = join_author_names(names);
  record["journal"] = journal.empty() ? std::string(JOURNAL_PLACEHOLDER) : journal;
  record["year"] = year.empty() ? std::string(YEAR_PLACEHOLDER) : year;
  record["abstract"] = abstract.empty() ? std::string(ABSTRACT_PLACEHOLDER) : abstract;
  record["detail_url"] = link;
  record["source"] = SOURCE;
  return record;
}

Json fetch_paper_relations(const Json& paper, const Json& limit, const std::string& base_url,
                           const std::shared_ptr<http::HttpClient>& client) {
  // Settled before any request, so a paper without a DOI costs no network traffic.
  std::string doi = relation_doi(paper);
  if (doi.empty()) return failure("NO_DOI", "该论文没有 DOI，暂时无法建立引用关系");

  std::string identifier = url::percent_encode("DOI:" + doi, ":/().");
  std::optional<Json> found = semantic_answer(
      *client,
      address(base_url, "/graph/v1/paper/" + identifier + "?fields=" + PAPER_FIELDS + ",citationCount,referenceCount"));
  if (!found) return failure("NETWORK_ERROR", "引用数据源暂时无法连接，请稍后重试");
  const Json& details = *found;
  // An answer that arrived but holds no paperId means not found; a request that failed has already
  // returned above.
  std::string paper_id = text::trim(json_text(member(details, "paperId")));
  if (paper_id.empty()) return failure("NOT_FOUND", "Semantic Scholar 未找到该论文的引用记录");

  long long clamped = relation_limit(limit);
  // The same count goes into all three list requests, so references and citations are each asked
  // for up to that many, not for a shared total.
  std::string count = std::to_string(clamped);
  std::string paper_path = "/graph/v1/paper/" + paper_id;
  std::vector<Relation> relations;
  // References are gathered before citations, and the first entry with a given key wins below, so
  // a paper in both lists is kept as a reference.
  gather(*client, address(base_url, paper_path + "/references?fields=citedPaper." + PAPER_FIELDS + "&limit=" + count),
         "citedPaper", "references", relations);
  gather(*client, address(base_url, paper_path + "/citations?fields=citingPaper." + PAPER_FIELDS + "&limit=" + count),
         "citingPaper", "citations", relations);
  Json similar = similar_papers(*client,
                                address(base_url, "/recommendations/v1/papers/forpaper/" + paper_id +
                                                      "?fields=" + PAPER_FIELDS + "&limit=" + count),
                                clamped);

  Json root = _semantic_paper_record(details);
  // Details without a title give no record, so the caller's own paper stands in as the root
  // unchanged.
  if (root.is_null()) root = paper;

  Json nodes = Json::array();
  Json edges = Json::array();
  nodes.push_back(Json{{"id", "root"}, {"kind", "root"}, {"paper", std::move(root)}});
  std::set<std::string> seen;
  for (size_t i = 0; i < relations.size(); ++i) {
    const Relation& relation = relations[i];
    std::string key = json_text(relation.record["doi"]);
    if (key.empty()) key = json_text(relation.record["title"]);
    // Folding makes "10.1000/ABC" and "10.1000/abc" one paper. A title is the key only when the
    // DOI is empty, so the same paper listed once with and once without a DOI stays as two nodes.
    key = text::casefold(key);
    if (key.empty() || !seen.insert(key).second) continue;
    // The number is the position in `relations`, not among the nodes: if entry 1 is a duplicate,
    // the ids run "relation-0", "relation-2". They stay unique but may have gaps.
    std::string id = "relation-" + std::to_string(i);
    nodes.push_back(Json{{"id", id}, {"kind", relation.kind}, {"paper", relation.record}});
    bool cites_root = relation.kind == "references";
    edges.push_back(
        Json{{"from", cites_root ? id : "root"}, {"to", cites_root ? "root" : id}, {"kind", relation.kind}});
  }

  Json answer = Json::object();
  answer["ok"] = true;
  answer["source"] = SOURCE;
  // Has to copy the root before `nodes` is moved into the answer below.
  answer["paper"] = nodes[0]["paper"];
  // A count the service left out becomes null, which keeps it distinct from a real 0.
  answer["citation_count"] = details.contains("citationCount") ? details["citationCount"] : Json();
  answer["reference_count"] = details.contains("referenceCount") ? details["referenceCount"] : Json();
  answer["nodes"] = std::move(nodes);
  answer["edges"] = std::move(edges);
  answer["similar"] = std::move(similar);
  return answer;
}

}  // namespace mirandel::search
