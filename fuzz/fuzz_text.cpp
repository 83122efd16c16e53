// Arbitrary bytes through the CSV and RTF paths into an extraction record. The first byte
// picks the path and the record's budget, so that cuts at every position are tried.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "content/csv_reader.h"
#include "content/rtf_reader.h"
#include "record_invariants.h"

using namespace mirandel;
using namespace mirandel::content;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string input = text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const size_t limit = selector & 0x80 ? MAX_CHARACTERS : 1 + (selector & 0x3F);
  ExtractionBuilder out(limit);
  if (selector & 1) {
    out.add("全文", rtf_to_text(input));
  } else {
    size_t index = 0;
    read_csv(input, [&](const std::vector<std::string>& cells) {
      ++index;
      std::string line = row_text(cells);
      if (!line.empty()) out.add("第 " + std::to_string(index) + " 行", line);
      return !out.full();
    });
  }
  fuzzing::check_record(out.record("已提取"), limit);
  return 0;
}
