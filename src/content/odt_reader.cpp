#include "content/odt_reader.h"

#include <vector>

#include "content/damaged_document.h"
#include "content/office_package.h"
#include "content/utf8_decoding.h"
#include "core/text.h"

namespace mirandel::content {

namespace {

// A paragraph nested in another (a text box inside a paragraph) is read again by itself, so
// the texts may add up to more than the part; past this many bytes the nesting is hostile.
constexpr size_t MAX_PARAGRAPH_BYTES = 256'000'000;

struct Span {
  size_t begin;
  size_t end;
};

// All character data of the part in document order, and the range of it that each
// paragraph holds, in the order the paragraphs open.
struct Paragraphs {
  std::string text;
  std::vector<Span> spans;
};

Paragraphs collect_paragraphs(const pugi::xml_document& document) {
  Paragraphs found;
  // One frame per open element: whether a default namespace is in force inside it, and the
  // paragraph it opened (if any).
  struct Frame {
    bool default_namespace;
    size_t span;
  };
  constexpr size_t NONE = static_cast<size_t>(-1);
  std::vector<Frame> open;

  auto enter = [&](pugi::xml_node node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      found.text += node.value();
      return;
    }
    if (node.type() != pugi::node_element) return;
    bool default_namespace = !open.empty() && open.back().default_namespace;
    if (pugi::xml_attribute declared = node.attribute("xmlns")) default_namespace = *declared.value() != '\0';
    std::string_view name = node.name();
    bool prefixed = name.find(':') != std::string_view::npos;
    size_t span = NONE;
    if ((prefixed || default_namespace) && local_name(name) == "p") {
      span = found.spans.size();
      found.spans.push_back({found.text.size(), found.text.size()});
    }
    open.push_back({default_namespace, span});
  };
  auto leave = [&](pugi::xml_node node) {
    if (node.type() != pugi::node_element) return;
    if (open.back().span != NONE) found.spans[open.back().span].end = found.text.size();
    open.pop_back();
  };

  pugi::xml_node node = document.first_child();
  while (node) {
    enter(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node) {
      leave(node);
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
      if (node == document) node = pugi::xml_node();
    }
  }
  return found;
}

}  // namespace

void read_odt(ZipArchive& archive, ExtractionBuilder& out) {
  auto content = parse_xml(lossy_utf8(archive.read("content.xml")), archive.limits().xml_nodes, true);
  const Paragraphs paragraphs = collect_paragraphs(content->document);
  content.reset();

  out.begin("全文");
  bool first = true;
  size_t examined = 0;
  for (const Span& span : paragraphs.spans) {
    if (out.full()) break;
    examined += span.end - span.begin;
    if (examined > MAX_PARAGRAPH_BYTES) throw DamagedDocument("paragraphs nested too deeply");
    std::string text = text::trim(std::string_view(paragraphs.text).substr(span.begin, span.end - span.begin));
    if (text.empty()) continue;
    if (!first) out.append("\n");
    first = false;
    out.append(text);
  }
  out.end();
}

}  // namespace mirandel::content
