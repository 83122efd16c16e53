#pragma once
// XML parts of office packages (DOCX, PPTX, ODT): bounded loading, namespace prefixes,
// relationships and a traversal that does not recurse, since deep nesting is hostile input.
#include <initializer_list>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "content/zip_reader.h"

namespace mirandel::content {

// A parsed part. The document points into `text`, so the object never moves.
struct XmlPart {
  std::string text;
  pugi::xml_document document;
  pugi::xml_node root() const { return document.document_element(); }
};

// Parses `text` (UTF-8 when `force_utf8`, else as declared). Throws DamagedDocument when the
// markup is not well-formed, or when it may need more than `max_nodes` DOM nodes, estimated
// from the markup before parsing so that a part full of tiny elements cannot take gigabytes.
std::unique_ptr<XmlPart> parse_xml(std::string text, size_t max_nodes, bool force_utf8 = false);
// Reads and parses one archive member under the archive's node limit; a missing member is a
// DamagedDocument.
std::unique_ptr<XmlPart> load_xml(ZipArchive& archive, std::string_view member);

// The qualified-name prefix ("w:", or "" for the default namespace) that `element` declares
// for any of `uris`, or `fallback` when it declares none.
std::string namespace_prefix(pugi::xml_node element, std::initializer_list<std::string_view> uris,
                             std::string_view fallback);
// The part of a qualified name after its prefix.
std::string_view local_name(std::string_view qualified_name);

// Relationships of one package part, id → resolved member name, for internal targets whose
// type ends in `type_suffix` (for example "/slide"); empty when the part has none.
std::map<std::string, std::string> part_relationships(ZipArchive& archive, std::string_view part,
                                                      std::string_view type_suffix);
// The main document part named by the package relationships, or `fallback`.
std::string main_part(ZipArchive& archive, std::string_view fallback);

// Visits every node below `root` in document order without recursion. `visit(node)` returns
// false to skip the node's children.
template <typename Visit>
void walk_below(pugi::xml_node root, Visit&& visit) {
  pugi::xml_node node = root.first_child();
  while (node) {
    if (visit(node) && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    if (!node || node == root) return;
    node = node.next_sibling();
  }
}

// Concatenated character data of an element's own text and CDATA children.
std::string own_text(pugi::xml_node element);

}  // namespace mirandel::content
