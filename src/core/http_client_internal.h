#pragma once
// Pieces of the libcurl client that tests reach on purpose.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"

namespace mirandel::http {

// Whether a request that started at `origin` (the address it was sent to) and now stands at
// `from` may follow a redirect to `to`, under the rules of `reach`.
bool redirect_allowed(std::string_view origin, std::string_view from, std::string_view to, Reach reach);

// A libcurl client with connections of its own that takes each "HOST:PORT:ADDRESS" entry of
// `resolve` as the answer to that name's lookup, without asking the resolver.
std::shared_ptr<HttpClient> make_curl_client(std::vector<std::string> resolve);

}  // namespace mirandel::http
