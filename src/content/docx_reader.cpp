/*
 * Splits the body of a Word document into sections in two passes over its direct children:
 * paragraphs first, then tables, so table sections follow all body text wherever the tables stand.
 * A paragraph counts as a heading by its style's name, which read_styles looks up from the style
 * id. Both passes take their text from paragraph_text. Element names are built through WordNames,
 * since a part may bind the namespace to another prefix.
 */
#include "content/docx_reader.h"

#include <map>
#include <vector>

#include "content/damaged_document.h"
#include "content/office_package.h"
#include "core/text.h"

namespace mirandel::content {

namespace {

constexpr std::string_view WORD_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view WORD_STRICT_NS = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// Qualified names under the prefix a part uses for the WordprocessingML namespace.
struct WordNames {
  explicit WordNames(pugi::xml_node root) : prefix(namespace_prefix(root, {WORD_NS, WORD_STRICT_NS}, "w:")) {}
  // Returns a fresh string: its c_str() may go straight into a pugixml call, but a name used
  // across a loop has to be held in a local.
  std::string operator()(std::string_view local) const { return prefix + std::string(local); }
  std::string prefix;
};

// Paragraph style id → style name as Word shows it ("heading 1"), plus the name of the
// default paragraph style that unstyled paragraphs and unknown ids fall back to.
struct StyleNames {
  // The transparent comparator lets name_of search with a string_view without building a string.
  std::map<std::string, std::string, std::less<>> by_id;
  std::string default_name;

  // The reference points into this object or its map, so it must not outlive the StyleNames.
  const std::string& name_of(std::string_view id) const {
    if (id.empty()) return default_name;
    auto found = by_id.find(id);
    return found == by_id.end() ? default_name : found->second;
  }
};

// The styles part is optional. Without it every name is empty, no paragraph counts as a heading
// and the whole text lands in one section.
StyleNames read_styles(ZipArchive& archive, std::string_view document_part) {
  StyleNames names;
  std::string member = "word/styles.xml";
  // The relationship's target replaces the usual path; with several, the last one wins.
  for (const auto& [id, target] : part_relationships(archive, document_part, "/styles")) member = target;
  std::optional<std::string> text = archive.read_optional(member);
  if (!text) return names;
  auto styles = parse_xml(std::move(*text), archive.limits().xml_nodes);
  WordNames w(styles->root());
  const std::string style_name = w("style");
  for (pugi::xml_node style : styles->root().children(style_name.c_str())) {
    // Character, table and numbering styles use the same element and are passed over.
    if (std::string_view(style.attribute(w("type").c_str()).value()) != "paragraph") continue;
    std::string name = style.child(w("name").c_str()).attribute(w("val").c_str()).value();
    std::string_view is_default = style.attribute(w("default").c_str()).value();
    // Has to copy `name` before the next line moves it away. A repeated id keeps its first name,
    // while a repeated default takes the last.
    if (is_default == "1" || is_default == "true" || is_default == "on") names.default_name = name;
    names.by_id.emplace(style.attribute(w("styleId").c_str()).value(), std::move(name));
  }
  return names;
}

// The paragraph's text as Word shows it: run text, tabs, line breaks and non-breaking
// hyphens. Text boxes anchored in the paragraph, deleted text, field codes and the fallback
// copies of alternate content are not part of it.
std::string paragraph_text(pugi::xml_node paragraph, const WordNames& w) {
  const std::string t = w("t"), tab = w("tab"), ptab = w("ptab"), br = w("br"), cr = w("cr"),
                    hyphen = w("noBreakHyphen"), text_box = w("txbxContent"), properties = w("pPr"),
                    run_properties = w("rPr"), type = w("type");
  std::string out;
  walk_below(paragraph, [&](pugi::xml_node node) {
    if (node.type() != pugi::node_element) return false;
    std::string_view name = node.name();
    if (name == t) {
      // Deleted text and field codes sit in elements of their own (delText, instrText), which
      // match no branch here and so add nothing.
      out += own_text(node);
      return false;
    }
    if (name == tab || name == ptab) {
      out.push_back('\t');
    } else if (name == br) {
      // A break without a type is a line break; page and column breaks add nothing.
      std::string_view kind = node.attribute(type.c_str()).value();
      if (kind.empty() || kind == "textWrapping") out.push_back('\n');
    } else if (name == cr) {
      out.push_back('\n');
    } else if (name == hyphen) {
      out.push_back('-');
    }
    // False keeps the walk out of the node's children. Paragraph properties must be skipped
    // because tab stops defined there are also `tab` elements and would read as tab characters.
    // "Fallback" is compared without its prefix, as it belongs to another namespace.
    return name != text_box && name != properties && name != run_properties && local_name(name) != "Fallback";
  });
  return out;
}

// A missing element gives a null node and finally an empty string, which name_of maps to the
// default style.
std::string style_id_of(pugi::xml_node paragraph, const WordNames& w) {
  return paragraph.child(w("pPr").c_str()).child(w("pStyle").c_str()).attribute(w("val").c_str()).value();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Removes blanks and "|" from both ends, as a row of empty cells reads " |  | ".
std::string_view strip_row_edges(std::string_view row) {
  size_t first = row.find_first_not_of(" |");
  if (first == std::string_view::npos) return {};
  size_t last = row.find_last_not_of(" |");
  return row.substr(first, last - first + 1);
}

// Looks only at direct rows, cells and paragraphs, so a table nested in a cell adds nothing. Empty
// cells keep their place: "A", "" and "B" give "A |  | B".
std::string table_text(pugi::xml_node table, const WordNames& w) {
  const std::string row_name = w("tr"), cell_name = w("tc"), paragraph_name = w("p");
  std::vector<std::string> rows;
  for (pugi::xml_node row : table.children(row_name.c_str())) {
    std::vector<std::string> cells;
    for (pugi::xml_node cell : row.children(cell_name.c_str())) {
      std::vector<std::string> paragraphs;
      for (pugi::xml_node paragraph : cell.children(paragraph_name.c_str())) {
        paragraphs.push_back(paragraph_text(paragraph, w));
      }
      cells.push_back(text::trim(join(paragraphs, "\n")));
    }
    std::string line = join(cells, " | ");
    // The stripped form only decides whether the row holds text; the full line is what is kept.
    if (!strip_row_edges(line).empty()) rows.push_back(std::move(line));
  }
  return join(rows, "\n");
}

}  // namespace

void read_docx(ZipArchive& archive, ExtractionBuilder& out) {
  const std::string document_part = main_part(archive, "word/document.xml");
  auto document = load_xml(archive, document_part);
  const StyleNames styles = read_styles(archive, document_part);
  const WordNames w(document->root());
  pugi::xml_node body = document->root().child(w("body").c_str());
  if (!body) throw DamagedDocument("document without a body");

  const std::string paragraph_name = w("p"), table_name = w("tbl");
  // The title for text before the first heading.
  std::string title = "正文";
  std::vector<std::string> pending;
  for (pugi::xml_node paragraph : body.children(paragraph_name.c_str())) {
    std::string line = text::trim(paragraph_text(paragraph, w));
    if (line.empty()) continue;
    if (text::casefold(styles.name_of(style_id_of(paragraph, w))).starts_with("heading")) {
      // The collected lines belong to the previous title, so they go out before it is replaced.
      if (!pending.empty()) out.add(title, join(pending, "\n"));
      title = std::move(line);
      pending.clear();
    } else {
      pending.push_back(std::move(line));
    }
  }
  // No heading follows the last section to send it out.
  if (!pending.empty()) out.add(title, join(pending, "\n"));

  size_t index = 0;
  for (pugi::xml_node table : body.children(table_name.c_str())) {
    // Counts tables without text too: add() skips their sections, but later tables keep their
    // numbers.
    ++index;
    out.add("表格 " + std::to_string(index), table_text(table, w));
  }
}

}  // namespace mirandel::content
