/*
 * Carries out provider requests and reads their JSON and XML answers, treating absent parts as
 * empty. `fetch_json` builds on `fetch_body`, so connection and decoding failures end in the same
 * message from the caller. The XML helpers loop over nodes and keep no state beyond the current
 * one.
 */
#include "search/provider_support.h"

#include "search/paper_record.h"

namespace mirandel::search {

std::string endpoint(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

std::string fetch_body(http::HttpClient& client, const http::Request& request, const std::string& failure_message) {
  try {
    return client.send(request).body;
  } catch (const http::HttpError&) {
    throw ProviderUnavailable(failure_message);
  }
}

Json fetch_json(http::HttpClient& client, const http::Request& request, const std::string& failure_message) {
  std::string body = fetch_body(client, request, failure_message);
  try {
    return http::parse_json_body(body);
  } catch (const http::DecodeError&) {
    throw ProviderUnavailable(failure_message);
  }
}

const Json& member(const Json& object, std::string_view key) {
  // Being static, the null outlives the call, so lookups can be nested and a missing step simply
  // yields null again. Otherwise the reference points into `object` and is good only as long as
  // that lives.
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string year_text(const Json& value) {
  if (value.is_null() || value.is_boolean()) return "";
  if (value.is_number() && value == 0) return "";
  return json_text(value);
}

std::string join_author_names(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined.empty() ? std::string(AUTHORS_PLACEHOLDER) : joined;
}

std::string leading_text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    // Stops at the first child element, so text after it is not included; `all_text` is the one
    // that goes on.
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

pugi::xml_node next_in_subtree(const pugi::xml_node& node, const pugi::xml_node& root, bool descend) {
  if (descend && node.type() == pugi::node_element && node.first_child()) return node.first_child();
  // Climbs until some ancestor has a next sibling. If the root holds a and c, and a holds b, then
  // b climbs to a and moves to c, while c climbs to the root and ends. Stopping at `root` keeps
  // the walk out of the root's own siblings.
  for (pugi::xml_node at = node; at && at != root; at = at.parent()) {
    if (pugi::xml_node sibling = at.next_sibling()) return sibling;
  }
  return {};
}

std::string all_text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node node = element.first_child(); node; node = next_in_subtree(node, element)) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
  }
  return text;
}

}  // namespace mirandel::search
