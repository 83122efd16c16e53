#include "search/doi_lookup.h"

#include <set>

#include "core/text.h"
#include "core/url.h"
#include "core/version.h"
#include "search/crossref_adapter.h"
#include "search/paper_urls.h"
#include "search/provider_support.h"

namespace mirandel::search {

namespace {

// Crossref keeps the DOI's own punctuation readable in the path.
constexpr std::string_view DOI_PATH_SAFE = "/():";

// The record of one DOI, or null when the lookup failed in any way.
Json lookup_one(const std::string& doi, const std::string& base_url, http::HttpClient& client) {
  http::Request request;
  request.url = endpoint(base_url, "/works/" + url::percent_encode(doi, DOI_PATH_SAFE));
  request.headers = {{"Accept", "application/json"}, {"User-Agent", METADATA_USER_AGENT}};
  request.timeout_seconds = DOI_LOOKUP_TIMEOUT_SECONDS;
  try {
    Json answer = http::parse_json_body(client.send(request).body);
    return normalize_crossref_item(member(answer, "message"));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string doi_from_lookup_value(const Json& value) {
  std::string doi = text::collapse(json_text(value));
  std::string marker = paper_site_hosts().doi + "/";
  size_t at = doi.find(marker);
  if (at != std::string::npos) {
    // Resolver links carry the DOI percent-encoded (our own records write ";" as "%3B"), and
    // the request encodes it again, so it must be decoded first.
    doi = text::trim(text::to_valid_utf8(url::percent_decode(doi.substr(at + marker.size()))));
  }
  return doi;
}

Json lookup_dois(const Json& values, const std::string& base_url, const std::shared_ptr<http::HttpClient>& client) {
  Json found = Json::array();
  Json failed = Json::array();
  std::set<std::string> seen;
  if (values.is_array()) {
    size_t looked_at = 0;
    for (const Json& value : values) {
      if (looked_at++ == MAX_DOI_LOOKUPS) break;
      std::string doi = doi_from_lookup_value(value);
      if (doi.empty() || !seen.insert(text::casefold(doi)).second) continue;
      Json record = lookup_one(doi, base_url, *client);
      if (record.is_null()) {
        failed.push_back(doi);
      } else {
        found.push_back(std::move(record));
      }
    }
  }

  std::string message;
  if (found.empty() && failed.empty()) {
    message = "没有可解析的 DOI";
  } else {
    message = "成功解析 " + std::to_string(found.size()) + " 篇";
    if (!failed.empty()) message += "，" + std::to_string(failed.size()) + " 篇失败";
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["found"] = std::move(found);
  answer["failed"] = std::move(failed);
  answer["message"] = std::move(message);
  return answer;
}

}  // namespace mirandel::search
