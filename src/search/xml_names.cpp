/*
 * Matches elements by local name and namespace URI, resolving prefixes through the xmlns
 * declarations on the element and its ancestors. The views returned for names and declared URIs
 * point into the pugixml document, so they must not outlive it.
 */
#include "search/xml_names.h"

#include <string>

namespace mirandel::search {

std::string_view local_name(const pugi::xml_node& element) {
  std::string_view name = element.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view element_namespace(const pugi::xml_node& element) {
  std::string_view name = element.name();
  size_t colon = name.find(':');
  // For "dc:title" this looks up "xmlns:dc"; for plain "title", "xmlns". The walk starts at the
  // element itself, so the nearest declaration wins.
  std::string attribute =
      colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
    if (pugi::xml_attribute declared = node.attribute(attribute.c_str())) return declared.value();
  }
  // XML binds the xml prefix without any declaration.
  if (attribute == "xmlns:xml") return "http://www.w3.org/XML/1998/namespace";
  return "";
}

bool is_element(const pugi::xml_node& node, std::string_view ns, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node) == name && element_namespace(node) == ns;
}

pugi::xml_node child_element(const pugi::xml_node& parent, std::string_view ns, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (is_element(child, ns, name)) return child;
  }
  return {};
}

}  // namespace mirandel::search
