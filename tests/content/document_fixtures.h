#pragma once
// Writers of small documents for the parser's tests and benchmarks: a minimal PDF writer and
// OOXML/ODF packages zipped with libzip, so no office program is needed.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mirandel::fixtures {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline void write_zip(const std::filesystem::path& path, const ZipEntries& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, data] : entries) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name);
    }
    // Level 1 keeps large generated members quick to write.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

inline std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// ---- PDF ----------------------------------------------------------------------------------

struct PdfOptions {
  // Adds a standard security handler whose user password is not empty, so the file is locked.
  bool locked = false;
};

// One page per entry; each line of an entry is drawn on its own baseline in Helvetica (Latin-1
// text only). An empty entry makes a page without any content.
inline std::string make_pdf(const std::vector<std::string>& pages, PdfOptions options = {}) {
  std::vector<std::string> objects;  // object i + 1
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("");  // the page tree, filled in once the kids are known
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string kids;
  for (const std::string& page : pages) {
    std::string content;
    if (!page.empty()) {
      content = "BT /F1 12 Tf 14 TL 72 760 Td";
      size_t start = 0;
      while (start <= page.size()) {
        size_t end = page.find('\n', start);
        if (end == std::string::npos) end = page.size();
        content += " (";
        for (char c : page.substr(start, end - start)) {
          if (c == '(' || c == ')' || c == '\\') content.push_back('\\');
          content.push_back(c);
        }
        content += ") Tj T*";
        start = end + 1;
      }
      content += " ET";
    }
    size_t page_number = objects.size() + 1;
    std::string page_object =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>";
    if (!content.empty()) page_object += " /Contents " + std::to_string(page_number + 1) + " 0 R";
    page_object += " >>";
    objects.push_back(page_object);
    if (!content.empty()) {
      objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    kids += std::to_string(page_number) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string trailer_extra = " /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
  if (options.locked) {
    const std::string filler(64, 'a');
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + filler + "> /U <" + filler + "> /P -4 >>");
    trailer_extra += " /Encrypt " + std::to_string(objects.size()) + " 0 R";
  }

  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// ---- DOCX ---------------------------------------------------------------------------------

inline constexpr const char* WORD_NAMESPACES =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Style ids as localized Word writes them: the id says nothing, the name decides.
inline const std::string DOCX_STYLES =
    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:styles ") + WORD_NAMESPACES +
    ">"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"2\"><w:name w:val=\"Heading 2\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"HeadingQuote\"><w:name w:val=\"Quote\"/></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"c1\"><w:name w:val=\"heading 1 Char\"/></w:style>"
    "</w:styles>";

inline std::string docx_paragraph(const std::string& text, const std::string& style_id = "") {
  std::string out = "<w:p>";
  if (!style_id.empty()) out += "<w:pPr><w:pStyle w:val=\"" + style_id + "\"/></w:pPr>";
  return out + "<w:r><w:t xml:space=\"preserve\">" + xml_escaped(text) + "</w:t></w:r></w:p>";
}

inline std::string docx_table(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "<w:tbl>";
  for (const auto& row : rows) {
    out += "<w:tr>";
    for (const auto& cell : row) out += "<w:tc>" + docx_paragraph(cell) + "</w:tc>";
    out += "</w:tr>";
  }
  return out + "</w:tbl>";
}

inline ZipEntries docx_package(const std::string& body, const std::string& styles = DOCX_STYLES) {
  ZipEntries entries{
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/_rels/document.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
       "Target=\"styles.xml\"/></Relationships>"},
      {"word/document.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document ") + WORD_NAMESPACES +
                                "><w:body>" + body + "<w:sectPr/></w:body></w:document>"},
  };
  if (!styles.empty()) entries.emplace_back("word/styles.xml", styles);
  return entries;
}

// ---- PPTX ---------------------------------------------------------------------------------

inline constexpr const char* SLIDE_NAMESPACES =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

inline std::string pptx_text_body(const std::vector<std::string>& paragraphs) {
  std::string out = "<p:txBody><a:bodyPr/><a:lstStyle/>";
  for (const auto& paragraph : paragraphs) {
    out += "<a:p>";
    if (!paragraph.empty()) out += "<a:r><a:rPr lang=\"en-US\"/><a:t>" + xml_escaped(paragraph) + "</a:t></a:r>";
    out += "</a:p>";
  }
  return out + "</p:txBody>";
}

// A text box or placeholder with its own text frame.
inline std::string pptx_shape(const std::vector<std::string>& paragraphs) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Text\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr/>" +
         pptx_text_body(paragraphs) + "</p:sp>";
}

inline std::string pptx_group(const std::string& shapes) {
  return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"9\" name=\"Group\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
         shapes + "</p:grpSp>";
}

inline std::string pptx_table(const std::string& cell_text) {
  return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"Table\"/><p:cNvGraphicFramePr/><p:nvPr/>"
         "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData "
         "uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
         "<a:tbl><a:tr h=\"0\"><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>" +
         xml_escaped(cell_text) +
         "</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}

// `slides[i]` is the shape tree content of ppt/slides/slide{i + 1}.xml; `order` lists those
// file numbers (from 1) in presentation order.
inline ZipEntries pptx_package(const std::vector<std::string>& slides, const std::vector<int>& order) {
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::string ids;
  ZipEntries entries;
  for (size_t i = 0; i < slides.size(); ++i) {
    std::string number = std::to_string(i + 1);
    rels +=
        "<Relationship Id=\"rIdS" + number +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" Target=\"slides/slide" +
        number + ".xml\"/>";
    entries.emplace_back("ppt/slides/slide" + number + ".xml",
                         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:sld ") + SLIDE_NAMESPACES +
                             "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" "
                             "name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
                             slides[i] + "</p:spTree></p:cSld></p:sld>");
  }
  rels += "</Relationships>";
  for (size_t k = 0; k < order.size(); ++k) {
    ids += "<p:sldId id=\"" + std::to_string(256 + k) + "\" r:id=\"rIdS" + std::to_string(order[k]) + "\"/>";
  }
  entries.insert(
      entries.begin(),
      {{"[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
       {"_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"ppt/presentation.xml\"/></Relationships>"},
       {"ppt/presentation.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:presentation ") +
                                    SLIDE_NAMESPACES + "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>"},
       {"ppt/_rels/presentation.xml.rels", rels}});
  return entries;
}

// ---- ODT ----------------------------------------------------------------------------------

inline ZipEntries odt_package(const std::string& text_body) {
  return {{"mimetype", "application/vnd.oasis.opendocument.text"},
          {"content.xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"><office:body><office:text>" +
               text_body + "</office:text></office:body></office:document-content>"}};
}

}  // namespace mirandel::fixtures
