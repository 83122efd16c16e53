#include "content/utf8_decoding.h"

#include <algorithm>

#include "core/text.h"

namespace mirandel::content {

std::string lossy_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  constexpr size_t CHUNK = 1 << 20;
  std::string out;
  out.reserve(bytes.size());
  size_t start = 0;
  while (start < bytes.size()) {
    // Pieces end before an ASCII byte, which never belongs to a multi-byte sequence, so every
    // piece decodes as it would inside the whole.
    size_t end = std::min(bytes.size(), start + CHUNK);
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
    out += text::to_valid_utf8(bytes.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string_view without_bom(std::string_view bytes) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  return bytes.substr(0, 3) == BOM ? bytes.substr(3) : bytes;
}

}  // namespace mirandel::content
