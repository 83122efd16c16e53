// Arbitrary bytes as a DOCX, a PPTX and an ODT package: the ZIP reader, the XML parts and the
// three office readers must end in a result or a DamagedDocument, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "content/damaged_document.h"
#include "content/docx_reader.h"
#include "content/odt_reader.h"
#include "content/pptx_reader.h"
#include "content/zip_reader.h"
#include "record_invariants.h"

using namespace mirandel::content;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Smaller caps than the parser's keep each run within the fuzzer's memory limit.
  const ZipLimits limits{.member_bytes = 16'000'000, .total_bytes = 64'000'000};
  // A small budget makes cuts common.
  const size_t limit = size % 2 == 0 ? MAX_CHARACTERS : 1 + size % 97;
  for (auto* reader : {&read_docx, &read_pptx, &read_odt}) {
    try {
      auto archive = ZipArchive::from_bytes(bytes, limits);
      ExtractionBuilder out(limit);
      reader(*archive, out);
      mirandel::fuzzing::check_record(out.record("已提取"), limit);
    } catch (const DamagedDocument&) {
    }
  }
  return 0;
}
