/*
 * Reads a presentation's slides in the order of its slide list and adds the text of each as a
 * numbered section. slide_parts turns list entries into member names by way of their relationship
 * ids, and slide_text gathers the shapes' text from such a member through frame_text. Prefixes are
 * declared per part, so SlideNames is built anew from each parsed root. The whole list is resolved
 * before any slide is read, so an entry without a target fails the document before the first
 * section is added.
 */
#include "content/pptx_reader.h"

#include <map>
#include <string>
#include <vector>

#include "content/damaged_document.h"
#include "content/office_package.h"
#include "core/text.h"

namespace mirandel::content {

namespace {

// The Transitional and Strict variants of the format name the same elements under different URIs,
// so both must be looked up to find the prefix in use.
constexpr std::string_view PRESENTATION_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view PRESENTATION_STRICT_NS = "http://purl.oclc.org/ooxml/presentationml/main";
constexpr std::string_view DRAWING_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view DRAWING_STRICT_NS = "http://purl.oclc.org/ooxml/drawingml/main";
constexpr std::string_view RELATIONSHIP_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view RELATIONSHIP_STRICT_NS = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// The prefixes carry their colon or are empty: p + "sldId" is "p:sldId", or plain "sldId" when the
// root makes that namespace the default.
struct SlideNames {
  explicit SlideNames(pugi::xml_node root)
      : p(namespace_prefix(root, {PRESENTATION_NS, PRESENTATION_STRICT_NS}, "p:")),
        a(namespace_prefix(root, {DRAWING_NS, DRAWING_STRICT_NS}, "a:")),
        r(namespace_prefix(root, {RELATIONSHIP_NS, RELATIONSHIP_STRICT_NS}, "r:")) {}
  std::string p, a, r;
};

// The slide part names in presentation order.
std::vector<std::string> slide_parts(ZipArchive& archive, const std::string& presentation_part) {
  auto presentation = load_xml(archive, presentation_part);
  // Any other office package (a renamed .docx) has a main part too, but no slides to look for.
  if (local_name(presentation->root().name()) != "presentation") throw DamagedDocument("not a presentation");
  const SlideNames names(presentation->root());
  const auto targets = part_relationships(archive, presentation_part, "/slide");
  // A slide entry also has a plain "id" attribute with another meaning, so the relationship prefix
  // matters here.
  const std::string id_attribute = names.r + "id", slide_id = names.p + "sldId";
  std::vector<std::string> parts;
  pugi::xml_node list = presentation->root().child((names.p + "sldIdLst").c_str());
  // Order comes from this list and not from the map, where "rId10" sorts before "rId2". A missing
  // list is a null node, so the loop does not run and the result is empty.
  for (pugi::xml_node slide : list.children(slide_id.c_str())) {
    auto target = targets.find(slide.attribute(id_attribute.c_str()).value());
    if (target == targets.end()) throw DamagedDocument("slide without a part");
    parts.push_back(target->second);
  }
  return parts;
}

// A text frame's paragraphs joined by line feeds; a line break inside a paragraph is one too.
std::string frame_text(pugi::xml_node body, const SlideNames& names) {
  const std::string paragraph = names.a + "p", run = names.a + "r", field = names.a + "fld",
                    line_break = names.a + "br", text = names.a + "t";
  std::string out;
  // A flag rather than out.empty(), so that an empty first paragraph still gets its line feed.
  bool first = true;
  for (pugi::xml_node para : body.children(paragraph.c_str())) {
    if (!first) out.push_back('\n');
    first = false;
    for (pugi::xml_node piece : para.children()) {
      std::string_view name = piece.name();
      // Fields such as a slide number keep their displayed text in the same kind of child as runs
      // do.
      if (name == run || name == field) {
        out += own_text(piece.child(text.c_str()));
      } else if (name == line_break) {
        out.push_back('\n');
      }
    }
  }
  return out;
}

std::string slide_text(ZipArchive& archive, const std::string& part) {
  auto slide = load_xml(archive, part);
  const SlideNames names(slide->root());
  // child() on a null node gives a null node again, so a slide lacking either element yields empty
  // text instead of an error.
  pugi::xml_node tree = slide->root().child((names.p + "cSld").c_str()).child((names.p + "spTree").c_str());
  const std::string shape = names.p + "sp", body = names.p + "txBody";
  std::string out;
  for (pugi::xml_node node : tree.children(shape.c_str())) {
    pugi::xml_node frame = node.child(body.c_str());
    if (!frame) continue;
    std::string text = text::trim(frame_text(frame, names));
    if (text.empty()) continue;
    // The separator is added only between texts that are kept: "Title", "" and "Body" give
    // "Title\nBody".
    if (!out.empty()) out.push_back('\n');
    out += text;
  }
  return out;
}

}  // namespace

void read_pptx(ZipArchive& archive, ExtractionBuilder& out) {
  const std::string presentation_part = main_part(archive, "ppt/presentation.xml");
  const std::vector<std::string> parts = slide_parts(archive, presentation_part);
  // A list naming one slide part many times reads it once.
  std::map<std::string, std::string> texts;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto known = texts.find(parts[i]);
    // Reading a part again would also count against the archive's total byte cap. Sections still
    // follow the list: parts A, B, A give three sections, the third repeating the first one's
    // text.
    if (known == texts.end()) known = texts.emplace(parts[i], slide_text(archive, parts[i])).first;
    out.add("第 " + std::to_string(i + 1) + " 张幻灯片", known->second);
  }
}

}  // namespace mirandel::content
