#pragma once
// Namespace-aware element matching on top of pugixml, which keeps prefixes as written: an
// element is named by its namespace URI and local name, whatever prefix the document uses.
#include <pugixml.hpp>
#include <string_view>

namespace mirandel::search {

// The namespace URI in scope for the element's prefix (the default namespace when it has
// none); empty when none is declared.
std::string_view element_namespace(const pugi::xml_node& element);
std::string_view local_name(const pugi::xml_node& element);

bool is_element(const pugi::xml_node& node, std::string_view ns, std::string_view name);
// The first child element with that qualified name, or an empty node.
pugi::xml_node child_element(const pugi::xml_node& parent, std::string_view ns, std::string_view name);

}  // namespace mirandel::search
