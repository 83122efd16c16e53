#pragma once
// Checks that a built extraction record keeps its promises whatever the input was: counts that
// add up, the budget kept, and every section text clean (not empty, no empty line, no
// line with white space at either end). A broken promise aborts, which the fuzzer reports.
#include <cstdlib>
#include <string>

#include "content/extraction_record.h"
#include "core/text.h"

namespace mirandel::fuzzing {

inline void require(bool condition) {
  if (!condition) std::abort();
}

inline void check_record(const Json& record, size_t limit) {
  size_t total = 0;
  for (const auto& section : record["sections"]) {
    const std::string& text = section["text"].get_ref<const std::string&>();
    require(!text.empty() && text::is_valid_utf8(text));
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      require(!line.empty() && text::trim(line) == line);
      for (char32_t cp : text::decode(line)) {
        require(!((cp >= 0x0A && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 || cp == 0x2028 || cp == 0x2029));
      }
      start = end + 1;
    }
    total += text::length(text);
  }
  require(record["character_count"].get<size_t>() == total && total <= limit);
  require(record["section_count"].get<size_t>() == record["sections"].size());
  if (total >= limit) require(record["truncated"].get<bool>());
}

}  // namespace mirandel::fuzzing
