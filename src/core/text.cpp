/*
 * Handles UTF-8 text by code point, with utf8proc doing the decoding, categories and case folding.
 * The functions that repair or trim text share one rule for bad input: an undecodable byte counts
 * as one character and the walk moves on by one byte. length and cut only look at lead bytes, so
 * they are sure to agree with decode only on valid UTF-8.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <cstdlib>

namespace mirandel::text {

std::u32string decode(std::string_view s) {
  std::u32string out;
  // There is at most one code point per byte, so the string never regrows.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A negative result marks an invalid sequence. Stepping one byte lets decoding resume at the
    // next good character: the bytes FF 41 give U+FFFD and then A.
    if (n <= 0) {
      out.push_back(0xFFFD);
      ++p;
      --left;
      continue;
    }
    out.push_back(static_cast<char32_t>(cp));
    p += n;
    left -= n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  // A value beyond U+10FFFF encodes to 0 bytes and is written as U+FFFD instead.
  if (n <= 0) n = utf8proc_encode_char(0xFFFD, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  return encode(decode(s));
}

size_t length(std::string_view s) {
  size_t count = 0;
  for (unsigned char c : s) {
    // Continuation bytes have the form 10xxxxxx, so counting the others counts characters: é is C3
    // A9 and counts once.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string cut(std::string_view s, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls just before a lead byte, so no sequence is split. For "aéb" and a count of 2
      // it stops at byte 3 and returns "aé".
      if (seen == count) return std::string(s.substr(0, i));
      ++seen;
    }
  }
  return std::string(s);
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte offsets of the first and one past the last non-space code point.
std::pair<size_t, size_t> content_bounds(std::string_view s) {
  const auto* base = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0, first = std::string_view::npos, last = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(base + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    size_t step = n <= 0 ? 1 : static_cast<size_t>(n);
    // An undecodable byte counts as content, so trimming does not remove it.
    if (n <= 0 || !is_space(static_cast<char32_t>(cp))) {
      if (first == std::string_view::npos) first = i;
      last = i + step;
    }
    i += step;
  }
  if (first == std::string_view::npos) return {s.size(), s.size()};
  return {first, last};
}

}  // namespace

std::string trim(std::string_view s) {
  auto [a, b] = content_bounds(s);
  return std::string(s.substr(a, b - a));
}

std::string trim_start(std::string_view s) {
  auto [a, b] = content_bounds(s);
  (void)b;
  return std::string(s.substr(a));
}

std::string trim_end(std::string_view s) {
  auto [a, b] = content_bounds(s);
  // For blank text b is the full size, so without this test the spaces would be returned.
  if (a == s.size()) return "";
  return std::string(s.substr(0, b));
}

std::string collapse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  const auto* base = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(base + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    if (is_space(static_cast<char32_t>(cp))) {
      // A space is only remembered, and only once there is output; it is written before the next
      // visible character. So "  a   b  " becomes "a b" with nothing left to strip at the end.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      append_utf8(out, static_cast<char32_t>(cp));
    }
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string casefold(std::string_view s) {
  if (s.empty()) return "";
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  // For pure ASCII, lowering A to Z gives the same result as full folding and needs no library
  // call.
  if (ascii) return to_lower_ascii(s);
  std::string valid = to_valid_utf8(s);
  utf8proc_uint8_t* folded = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &folded, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
  // When folding fails the caller gets the text unfolded but valid.
  if (n < 0 || folded == nullptr) return valid;
  std::string out(reinterpret_cast<char*>(folded), static_cast<size_t>(n));
  // utf8proc_map allocates its result with malloc, so it is released with free once copied.
  std::free(folded);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return casefold(a) == casefold(b); }

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string category(char32_t cp) { return utf8proc_category_string(static_cast<utf8proc_int32_t>(cp)); }

bool is_word_char(char32_t cp) {
  if (cp == '_') return true;
  // Marks are not in the list, so a combining accent by itself is not a word character.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_cjk(char32_t cp) { return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF); }

std::vector<std::u32string_view> cjk_pieces(std::u32string_view run) {
  std::vector<std::u32string_view> pieces;
  // Adding 2 to i avoids size() - 2, which would wrap for runs shorter than two. ABC gives AB, BC
  // and then ABC; AB gives just AB.
  for (size_t i = 0; i + 2 <= run.size(); ++i) pieces.push_back(run.substr(i, 2));
  if (run.size() > 2) pieces.push_back(run);
  return pieces;
}

}  // namespace mirandel::text
