#include "content/document_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "content/csv_reader.h"
#include "content/damaged_document.h"
#include "content/docx_reader.h"
#include "content/odt_reader.h"
#include "content/pdf_reader.h"
#include "content/pptx_reader.h"
#include "content/rtf_reader.h"
#include "content/utf8_decoding.h"
#include "content/zip_reader.h"
#include "core/posix_io.h"
#include "core/text.h"
#include "core/version.h"

namespace mirandel::content {

namespace {

namespace fs = std::filesystem;

constexpr const char* MISSING_FILE = "原文件已移动或不存在";
constexpr const char* PDF_UNREADABLE = "PDF 无法读取，可能已加密或文件损坏";
constexpr const char* PPTX_UNREADABLE = "PPTX 无法读取，文件可能损坏";
constexpr const char* DOCX_UNREADABLE = "DOCX 无法读取，文件可能损坏";
constexpr const char* OLD_PPT = "旧版 .ppt 暂不支持，请先另存为 .pptx";
constexpr const char* OLD_DOC = "旧版 .doc 暂不支持，请先另存为 .docx";
constexpr const char* JSON_UNPARSABLE = "JSON 文件无法解析";
constexpr const char* ODT_UNREADABLE = "ODT 文件无法读取，文件可能损坏";
constexpr const char* NO_TEXT = "没有提取到可选择的文字；扫描型文件需要后续 OCR 功能";
constexpr const char* UNREADABLE = "文件无法读取，可能已损坏";
constexpr const char* STATUS = "已提取";

std::string unsupported_message() {
  return std::string(PARSER_RELEASE) +
         " 支持 PDF、PPTX、DOCX、TXT、Markdown、CSV、JSON、RTF 和 ODT；其他格式将在后续加入";
}

constexpr uintmax_t MB = 1024 * 1024;

DocumentParseError too_large(size_t cap_mb) {
  return DocumentParseError("文件过大（超过 " + std::to_string(cap_mb) + " MB），无法提取文字");
}

// Refuses a file larger than the cap before any reader touches it; a file whose size cannot be
// seen is left to the reader to fail on.
void check_size(const fs::path& path, size_t cap_mb) {
  std::error_code error;
  uintmax_t size = fs::file_size(path, error);
  if (!error && size > cap_mb * MB) throw too_large(cap_mb);
}

// Writing a value back to text recurses once per level, so deeper JSON is refused rather than
// risking the thread's stack.
constexpr size_t MAX_JSON_DEPTH = 1000;

// The lowercased extension of the last path component: from its last dot on, nothing for a
// name that only begins with dots.
std::string kind_of(const fs::path& path) {
  std::string name = path.filename().string();
  size_t first = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  if (first == std::string::npos || dot == std::string::npos || dot < first) return "";
  return text::to_lower_ascii(name.substr(dot));
}

// The file's bytes, at most `cap_mb` MB of them; a failure to read is an IoError that callers
// see as it is. The cap holds while reading too, for a file that grows or does not report its
// size.
std::string read_all(const fs::path& path, size_t cap_mb) {
  const uintmax_t cap = cap_mb * MB;
  int fd = posix::open_file(path, O_RDONLY);
  if (fd < 0) throw IoError(IoError::Operation::Read, path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && static_cast<uintmax_t>(info.st_size) > cap) throw too_large(cap_mb);
  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoError(IoError::Operation::Read, path, errno);
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<size_t>(n) > cap) throw too_large(cap_mb);
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The deepest nesting of arrays and objects, brackets inside strings not counted.
size_t nesting_depth(std::string_view json) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void read_json(std::string_view bytes, ExtractionBuilder& out) {
  std::string text = lossy_utf8(without_bom(bytes));
  if (nesting_depth(text) > MAX_JSON_DEPTH) throw DocumentParseError(JSON_UNPARSABLE);
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) throw DocumentParseError(JSON_UNPARSABLE);
  text.clear();
  text.shrink_to_fit();
  out.add("全文", dump_pretty(value));
}

void read_csv_rows(std::string_view bytes, size_t max_cells, ExtractionBuilder& out) {
  std::string text = lossy_utf8(without_bom(bytes));
  size_t index = 0;
  read_csv(
      text,
      [&](const std::vector<std::string>& cells) {
        ++index;
        std::string line = row_text(cells);
        if (!line.empty()) out.add("第 " + std::to_string(index) + " 行", line);
        return !out.full();
      },
      max_cells);
}

// Runs a reader of a ZIP-based format, turning any damage into the format's message.
template <typename Reader>
void read_package(const fs::path& path, const ParseLimits& limits, const char* message, Reader reader,
                  ExtractionBuilder& out) {
  check_size(path, limits.package_file_mb);
  try {
    auto archive = ZipArchive::open(path, limits.package);
    reader(*archive, out);
  } catch (const DamagedDocument&) {
    throw DocumentParseError(message);
  }
}

}  // namespace

Json parse_document(const std::string& path_value, const ParseLimits& limits) {
  const fs::path path(path_value);
  std::error_code error;
  if (path_value.empty() || !fs::is_regular_file(path, error)) throw DocumentParseError(MISSING_FILE);

  const std::string kind = kind_of(path);
  ExtractionBuilder out;
  if (kind == ".txt" || kind == ".md") {
    out.add("全文", without_bom(read_all(path, limits.text_file_mb)));
  } else if (kind == ".pdf") {
    check_size(path, limits.pdf_file_mb);
    try {
      read_pdf(path, out);
    } catch (const DamagedDocument&) {
      throw DocumentParseError(PDF_UNREADABLE);
    }
  } else if (kind == ".pptx") {
    read_package(path, limits, PPTX_UNREADABLE, read_pptx, out);
  } else if (kind == ".docx") {
    read_package(path, limits, DOCX_UNREADABLE, read_docx, out);
  } else if (kind == ".odt") {
    read_package(path, limits, ODT_UNREADABLE, read_odt, out);
  } else if (kind == ".ppt") {
    throw DocumentParseError(OLD_PPT);
  } else if (kind == ".doc") {
    throw DocumentParseError(OLD_DOC);
  } else if (kind == ".csv") {
    read_csv_rows(read_all(path, limits.text_file_mb), limits.csv_cells_per_row, out);
  } else if (kind == ".json") {
    read_json(read_all(path, limits.text_file_mb), out);
  } else if (kind == ".rtf") {
    out.add("全文", rtf_to_text(lossy_utf8(without_bom(read_all(path, limits.rtf_file_mb)))));
  } else {
    throw DocumentParseError(unsupported_message());
  }

  if (out.empty()) throw DocumentParseError(NO_TEXT);
  return out.record(STATUS);
}

std::string damaged_message(const std::string& path_value) {
  const std::string kind = kind_of(fs::path(path_value));
  if (kind == ".pdf") return PDF_UNREADABLE;
  if (kind == ".pptx") return PPTX_UNREADABLE;
  if (kind == ".docx") return DOCX_UNREADABLE;
  if (kind == ".odt") return ODT_UNREADABLE;
  return UNREADABLE;
}

}  // namespace mirandel::content
