#pragma once
// Paper search on the Semantic Scholar Graph API.
#include <memory>
#include <string>

#include "core/http_client.h"
#include "core/settings.h"
#include "search/paper_record.h"
#include "search/provider_support.h"

namespace mirandel::search {

class SemanticScholarAdapter : public HttpSearchProvider {
 public:
  static constexpr double DEFAULT_TIMEOUT_SECONDS = 10.0;

  explicit SemanticScholarAdapter(double timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                                  std::string base_url = setting("semanticscholar_url"),
                                  std::shared_ptr<http::HttpClient> client = http::default_http_client());

  // `sort` is not used. The service's rate limit counts as unreachable.
  Json search(const std::string& keyword, int limit, const std::string& sort) override;
};

}  // namespace mirandel::search
