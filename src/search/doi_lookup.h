#pragma once
// Resolving a batch of DOIs (bare or as DOI resolver links) into paper records through the
// Crossref REST API, one request per DOI.
#include <memory>
#include <string>

#include "core/http_client.h"
#include "core/json.h"
#include "core/settings.h"

namespace mirandel::search {

// How many values of one batch are looked at; the rest are ignored.
inline constexpr size_t MAX_DOI_LOOKUPS = 30;
inline constexpr double DOI_LOOKUP_TIMEOUT_SECONDS = 10.0;

// `values` is a JSON array of DOIs or resolver links (anything else counts as empty). Each
// DOI is asked for once per call, ignoring case. Answers {ok, found, failed, message}:
// `found` holds unfiltered records (placeholders possible), `failed` the DOIs that could not
// be resolved. Never throws for a failed lookup.
Json lookup_dois(const Json& values, const std::string& base_url = setting("crossref_url"),
                 const std::shared_ptr<http::HttpClient>& client = http::default_http_client());

// The DOI a lookup value names: trimmed and collapsed; for a resolver link (of either
// resolver host) the percent-decoded part after the host. Empty when nothing is left.
std::string doi_from_lookup_value(const Json& value);

}  // namespace mirandel::search
