#pragma once
// Pieces the API providers share: one request whose every failure becomes the provider's
// ProviderUnavailable message, tolerant JSON access, and text from XML elements.
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"
#include "search/paper_record.h"

namespace mirandel::search {

// A provider that asks one HTTP service: where it lives, how long a step may take, and the
// client that carries the requests.
class HttpSearchProvider : public SearchProvider {
 public:
  double timeout_seconds() const { return timeout_seconds_; }

 protected:
  HttpSearchProvider(double timeout_seconds, std::string base_url, std::shared_ptr<http::HttpClient> client)
      : timeout_seconds_(timeout_seconds), base_url_(std::move(base_url)), client_(std::move(client)) {}

  double timeout_seconds_;
  std::string base_url_;
  std::shared_ptr<http::HttpClient> client_;
};

// `base_url` (scheme, host, optional port) joined with `path`.
std::string endpoint(std::string_view base_url, std::string_view path);

// The body of a successful answer; a failed connection, time-out or status of 400 or above
// throws ProviderUnavailable(failure_message).
std::string fetch_body(http::HttpClient& client, const http::Request& request, const std::string& failure_message);
// The same, parsed as UTF-8 JSON; an undecodable body fails the same way.
Json fetch_json(http::HttpClient& client, const http::Request& request, const std::string& failure_message);

// `object[key]` when `object` is an object holding it; otherwise null.
const Json& member(const Json& object, std::string_view key);

// A whole number or a text written as text; "" for null, 0, false and empty texts.
std::string year_text(const Json& value);

// Names joined by ", ", leaving out empty ones; the authors placeholder when none is left.
std::string join_author_names(const std::vector<std::string>& names);

// The node after `node` in document order within `root`'s subtree, or an empty node at its
// end; it goes into `node`'s children only when `descend` is set. Answers may nest deeper
// than the stack allows, so XML is walked with this rather than by recursion.
pugi::xml_node next_in_subtree(const pugi::xml_node& node, const pugi::xml_node& root, bool descend = true);

// The element's own text before its first child element (character data and CDATA).
std::string leading_text(const pugi::xml_node& element);
// All text inside the element, nested elements included, in document order.
std::string all_text(const pugi::xml_node& element);

}  // namespace mirandel::search
