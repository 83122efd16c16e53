#pragma once
// Biomedical paper search through the NCBI E-utilities: identifiers, then summaries, then
// abstracts.
#include <memory>
#include <string>

#include "core/http_client.h"
#include "core/settings.h"
#include "search/paper_record.h"
#include "search/provider_support.h"

namespace mirandel::search {

class PubMedAdapter : public HttpSearchProvider {
 public:
  static constexpr double DEFAULT_TIMEOUT_SECONDS = 10.0;

  // `site_url` is the PubMed web site whose article pages the records link to.
  explicit PubMedAdapter(double timeout_seconds = DEFAULT_TIMEOUT_SECONDS, std::string base_url = setting("pubmed_url"),
                         std::string site_url = setting("pubmed_site_url"),
                         std::shared_ptr<http::HttpClient> client = http::default_http_client());

  // `sort` is not used. Abstracts are fetched for the first 10 identifiers only, and records
  // without abstract are dropped, so at most 10 records come back.
  Json search(const std::string& keyword, int limit, const std::string& sort) override;

 private:
  std::string site_url_;
};

}  // namespace mirandel::search
