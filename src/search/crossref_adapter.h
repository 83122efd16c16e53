#pragma once
// Paper search on the Crossref REST API: the default first choice of the coordinator.
#include <memory>
#include <string>

#include "core/http_client.h"
#include "core/settings.h"
#include "search/paper_record.h"
#include "search/provider_support.h"

namespace mirandel::search {

class CrossrefAdapter : public HttpSearchProvider {
 public:
  explicit CrossrefAdapter(double timeout_seconds = DEFAULT_HTTP_TIMEOUT_SECONDS,
                           std::string base_url = setting("crossref_url"),
                           std::shared_ptr<http::HttpClient> client = http::default_http_client());

  // Sorted by relevance, or newest first when `sort` is exactly "published".
  Json search(const std::string& keyword, int limit, const std::string& sort) override;
};

// One Crossref work as a paper record; null when `item` is not an object or has no title.
// Also used to turn a single DOI lookup into a record.
Json normalize_crossref_item(const Json& item);

}  // namespace mirandel::search
