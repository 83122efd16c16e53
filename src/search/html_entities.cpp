/*
 * Turns HTML character references in a string into UTF-8 text in a single left-to-right pass.
 * decode_html_references copies the text between ampersands and hands what follows each "&" to
 * read_numeric or read_named. Both append the decoded character to the output and return how many
 * characters they used; zero means no reference was found, and the ampersand stays as text.
 * Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
 */
#include "search/html_entities.h"

#include <algorithm>

#include "core/text.h"
#include "core/url.h"
#include "search/html_entity_table.h"

namespace mirandel::search {

namespace {

// Upper bound on the prefixes read_named tries; a name in the table longer than this would not be
// found whole.
constexpr size_t LONGEST_NAME = 32;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

const NamedReference* find_name(std::string_view name) {
  // The binary search needs NAMED_REFERENCES sorted by name in byte order.
  auto it = std::lower_bound(NAMED_REFERENCES.begin(), NAMED_REFERENCES.end(), name,
                             [](const NamedReference& ref, std::string_view key) { return ref.name < key; });
  if (it != NAMED_REFERENCES.end() && it->name == name) return &*it;
  return nullptr;
}

// Numeric references to the C1 range name the Windows-1252 characters.
char32_t windows_1252(char32_t cp) {
  static constexpr char32_t C1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return cp >= 0x80 && cp <= 0x9F ? C1[cp - 0x80] : cp;
}

// Reads a numeric reference starting after "&#"; returns the characters consumed (0 when
// no digits follow, which leaves the text as written).
size_t read_numeric(std::string_view rest, std::string& out) {
  size_t i = 0;
  bool hex = !rest.empty() && (rest[0] == 'x' || rest[0] == 'X');
  if (hex) ++i;
  size_t first_digit = i;
  uint64_t value = 0;
  bool too_large = false;
  while (i < rest.size()) {
    int digit = hex ? url::hex_value(rest[i]) : (is_ascii_digit(rest[i]) ? rest[i] - '0' : -1);
    if (digit < 0) break;
    // Accumulation stops once the value passes 0x10FFFF, so a long run of digits can't overflow,
    // yet the loop still consumes every digit.
    if (!too_large) {
      value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
      too_large = value > 0x10FFFF;
    }
    ++i;
  }
  if (i == first_digit) return 0;
  if (i < rest.size() && rest[i] == ';') ++i;
  char32_t cp = static_cast<char32_t>(value);
  if (too_large || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
  } else {
    // For "&#150;" the value is 0x96, so C1[0x16] gives 0x2013, an en dash.
    cp = windows_1252(cp);
  }
  text::append_utf8(out, cp);
  return i;
}

// Reads the longest named reference at the start of `rest`; 0 when none matches.
size_t read_named(std::string_view rest, std::string& out) {
  size_t longest = std::min(rest.size(), LONGEST_NAME);
  // Going from long to short lets "notin;" win over its prefix "not".
  for (size_t len = longest; len >= 2; --len) {
    if (const NamedReference* ref = find_name(rest.substr(0, len))) {
      out.append(ref->value);
      return len;
    }
  }
  return 0;
}

}  // namespace

std::string decode_html_references(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    std::string_view rest = s.substr(amp + 1);
    size_t used = !rest.empty() && rest[0] == '#' ? read_numeric(rest.substr(1), out) : read_named(rest, out);
    if (used == 0) {
      out.push_back('&');
      i = amp + 1;
    } else {
      // The "#" was cut off before read_numeric, so it is added back: "&#65;b" uses 3 characters,
      // and 0 + 1 + 3 + 1 = 5 is the index of "b".
      i = amp + 1 + used + (rest[0] == '#' ? 1 : 0);
    }
  }
  return out;
}

}  // namespace mirandel::search
