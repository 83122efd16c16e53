#pragma once
// Paper search on the OpenAlex API.
#include <memory>
#include <string>

#include "core/http_client.h"
#include "core/settings.h"
#include "search/paper_record.h"
#include "search/provider_support.h"

namespace mirandel::search {

class OpenAlexAdapter : public HttpSearchProvider {
 public:
  // `contact_email` goes along as "mailto" (OpenAlex's polite pool) when it is not empty.
  explicit OpenAlexAdapter(double timeout_seconds = DEFAULT_HTTP_TIMEOUT_SECONDS,
                           std::string base_url = setting("openalex_url"),
                           std::string contact_email = setting("contact_email"),
                           std::shared_ptr<http::HttpClient> client = http::default_http_client());

  // `sort` is not used: OpenAlex answers by relevance.
  Json search(const std::string& keyword, int limit, const std::string& sort) override;

 private:
  std::string contact_email_;
};

}  // namespace mirandel::search
