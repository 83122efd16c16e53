/*
 * Supplies the UTF-8 reading, case folding and byte search from which a folded search is built.
 * next_code_point feeds fold_code_point, which appends to a growing text that find_in can then
 * search; positions from find_in are byte offsets, not character counts.
 */
#include "api/search_folding.h"

#include <utf8proc.h>

#include <array>
#include <cstring>

#include "core/text.h"

namespace mirandel::api::search_folding {

char32_t next_code_point(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t extra = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The last byte needed is s[i + extra]; a sequence cut off by the end is rejected before it is
  // read.
  if (i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end: E0 80 80 decodes to 0, below
  // 0x800, so just E0 is skipped.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

void fold_code_point(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    return;
  }
  std::array<utf8proc_int32_t, 8> folded{};
  int boundclass = 0;
  utf8proc_ssize_t n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), folded.data(),
                              static_cast<utf8proc_ssize_t>(folded.size()), UTF8PROC_CASEFOLD, &boundclass);
  // One character may fold to several, as ß does to "ss"; on an error or too small a buffer the
  // character stays unfolded.
  if (n <= 0 || n > static_cast<utf8proc_ssize_t>(folded.size())) {
    text::append_utf8(out, cp);
    return;
  }
  for (utf8proc_ssize_t k = 0; k < n; ++k) text::append_utf8(out, static_cast<char32_t>(folded[k]));
}

size_t find_in(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  const void* at = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - haystack.data()) : std::string_view::npos;
}

}  // namespace mirandel::api::search_folding
