/*
 * Turns members of an office package into pugixml documents and follows the relationship files
 * that link one part to another. load_xml reads a member under the archive's byte caps and hands
 * it to parse_xml, which estimates the node count before it builds a DOM. part_relationships
 * parses the .rels member that belongs to a part and resolves its targets to member names;
 * main_part calls it with an empty part name to find where the document starts. The other helpers
 * work on nodes of a parsed part, so the owning XmlPart must still be alive when they run.
 */
#include "content/office_package.h"

#include <algorithm>
#include <vector>

#include "content/damaged_document.h"
#include "core/url.h"

namespace mirandel::content {

namespace {

// parse_default drops text nodes made of whitespace alone. Keeping them stops the runs "a", " ",
// "b" from joining as "ab".
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata;

// A directory part of a member name ("word/" for "word/document.xml").
std::string directory_of(std::string_view member) {
  size_t slash = member.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(member.substr(0, slash + 1));
}

// Resolves a relationship target against the folder of its source part.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  // Relationship targets are URIs: "%20" stands for a blank in the member name.
  std::string path = url::percent_decode(target);
  // A leading slash means the package root, and member names carry no such slash, so it is cut off
  // and the source folder is not used.
  if (!path.empty() && path[0] == '/') {
    path.erase(0, 1);
  } else {
    path = directory_of(source_part) + path;
  }
  std::vector<std::string> segments;
  size_t start = 0;
  // With "<=" a path ending in "/" gives one last empty segment, which is dropped below like the
  // one from a double slash.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(start, slash - start);
    if (segment == "..") {
      // A ".." at the root is ignored, so a result cannot climb out of the package. For source
      // "ppt/presentation.xml" and target "../docs/./a.xml", "ppt" is pushed and popped, "." is
      // skipped, and "docs/a.xml" remains.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(std::move(segment));
    }
    start = slash + 1;
  }
  std::string resolved;
  for (const auto& segment : segments) {
    if (!resolved.empty()) resolved.push_back('/');
    resolved += segment;
  }
  return resolved;
}

// "word/document.xml" gives "word/_rels/document.xml.rels"; an empty part gives "_rels/.rels", the
// relationships of the package itself.
std::string relationships_member(std::string_view part) {
  size_t slash = part.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(name) + ".rels";
}

bool ends_with(std::string_view value, std::string_view suffix) {
  return value.size() >= suffix.size() && value.substr(value.size() - suffix.size()) == suffix;
}

}  // namespace

std::unique_ptr<XmlPart> parse_xml(std::string text, size_t max_nodes, bool force_utf8) {
  size_t tags = 0, closing = 0;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    ++tags;
    if (at + 1 < text.size() && text[at + 1] == '/') ++closing;
  }
  // Counts "=" in plain text too, which can only raise the estimate. For <a x="1">t</a> there are
  // 2 tags, 1 closing and 1 "=", so 2 * 2 - 1 + 1 = 4.
  size_t attributes = static_cast<size_t>(std::count(text.begin(), text.end(), '='));
  // An upper bound: an element for every opening tag, and a text node after any tag.
  if (tags * 2 - closing + attributes > max_nodes) throw DamagedDocument("XML part too large");
  auto part = std::make_unique<XmlPart>();
  // The in-place parser writes into this buffer and leaves names and values pointing there, so the
  // text must reach its final home before parsing starts.
  part->text = std::move(text);
  pugi::xml_parse_result result = part->document.load_buffer_inplace(
      part->text.data(), part->text.size(), PARSE_OPTIONS, force_utf8 ? pugi::encoding_utf8 : pugi::encoding_auto);
  if (!result) throw DamagedDocument(std::string("malformed XML: ") + result.description());
  if (!part->root()) throw DamagedDocument("XML part without a root element");
  return part;
}

std::unique_ptr<XmlPart> load_xml(ZipArchive& archive, std::string_view member) {
  return parse_xml(archive.read(member), archive.limits().xml_nodes);
}

// Looks at the element's own attributes, not at its ancestors'. The result includes the colon, so
// callers can put it straight in front of a local name.
std::string namespace_prefix(pugi::xml_node element, std::initializer_list<std::string_view> uris,
                             std::string_view fallback) {
  for (pugi::xml_attribute attribute : element.attributes()) {
    std::string_view name = attribute.name();
    std::string_view value = attribute.value();
    if (std::find(uris.begin(), uris.end(), value) == uris.end()) continue;
    if (name == "xmlns") return "";
    if (name.substr(0, 6) == "xmlns:") return std::string(name.substr(6)) + ":";
  }
  return std::string(fallback);
}

std::string_view local_name(std::string_view qualified_name) {
  size_t colon = qualified_name.find(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

std::map<std::string, std::string> part_relationships(ZipArchive& archive, std::string_view part,
                                                      std::string_view type_suffix) {
  std::map<std::string, std::string> targets;
  std::optional<std::string> text = archive.read_optional(relationships_member(part));
  if (!text) return targets;
  auto rels = parse_xml(std::move(*text), archive.limits().xml_nodes);
  for (pugi::xml_node node : rels->root().children()) {
    if (local_name(node.name()) != "Relationship") continue;
    // An external target is a URL rather than a member name, so it must not be resolved as one.
    if (std::string_view(node.attribute("TargetMode").value()) == "External") continue;
    // Comparing the end accepts the type under different base URIs, while the slash in "/slide"
    // and the exact end keep ".../slideLayout" out.
    if (!ends_with(node.attribute("Type").value(), type_suffix)) continue;
    // emplace keeps the first target when an Id occurs twice.
    targets.emplace(node.attribute("Id").value(), resolve_target(part, node.attribute("Target").value()));
  }
  return targets;
}

std::string main_part(ZipArchive& archive, std::string_view fallback) {
  // The map is sorted by Id, so among several candidates the lowest Id whose member exists wins.
  // The fallback is returned without checking that it exists.
  for (const auto& [id, target] : part_relationships(archive, "", "/officeDocument")) {
    if (archive.contains(target)) return target;
  }
  return std::string(fallback);
}

// A null node has no children, so the result of a failed child() lookup may be passed in and
// yields an empty string.
std::string own_text(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

}  // namespace mirandel::content
