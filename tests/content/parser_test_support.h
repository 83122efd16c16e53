#pragma once
// Helpers shared by the document parser's tests.
#include <filesystem>
#include <string>
#include <vector>

#include "content/document_parser.h"

namespace mirandel::testing {

inline constexpr const char* NO_TEXT = "没有提取到可选择的文字；扫描型文件需要后续 OCR 功能";

// The DocumentParseError message of parsing `path`, or "" when it parsed.
inline std::string parse_error(const std::filesystem::path& path, const content::ParseLimits& limits = {}) {
  try {
    content::parse_document(path.string(), limits);
  } catch (const content::DocumentParseError& error) {
    return error.what();
  }
  return "";
}

// The (location, text) pairs of a record.
inline std::vector<std::pair<std::string, std::string>> sections_of(const Json& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& section : record["sections"]) out.emplace_back(section["location"], section["text"]);
  return out;
}

using Sections = std::vector<std::pair<std::string, std::string>>;

}  // namespace mirandel::testing
