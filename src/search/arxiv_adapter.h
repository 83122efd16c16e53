#pragma once
// Paper search on the arXiv API (an Atom feed).
#include <memory>
#include <string>

#include "core/http_client.h"
#include "core/settings.h"
#include "search/paper_record.h"
#include "search/provider_support.h"

namespace mirandel::search {

class ArxivAdapter : public HttpSearchProvider {
 public:
  explicit ArxivAdapter(double timeout_seconds = DEFAULT_HTTP_TIMEOUT_SECONDS,
                        std::string base_url = setting("arxiv_url"),
                        std::shared_ptr<http::HttpClient> client = http::default_http_client());

  // `sort` is not used: arXiv is asked by relevance.
  Json search(const std::string& keyword, int limit, const std::string& sort) override;
};

}  // namespace mirandel::search
