/*
 * Strips RTF markup in passes, each working on the output of the one before. Paragraph marks must
 * be converted first, since the next pass would delete them as ordinary control words. For example
 * "{\b Hi}\par Bye" becomes "{\b Hi}", a line feed and "Bye", then loses "\b " and finally the
 * braces.
 */
#include "content/rtf_reader.h"

#include "core/text.h"

namespace mirandel::content {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// End of a control word's letters starting at `i`.
size_t letters_end(std::string_view s, size_t i) {
  while (i < s.size() && is_ascii_letter(s[i])) ++i;
  return i;
}

// End of the optional "-", digits and one space that may follow a control word's name.
size_t parameter_end(std::string_view s, size_t i) {
  // In "\li-720 x" this skips "-720 " and stops at "x"; a second space would stay as text.
  if (i < s.size() && s[i] == '-') ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i < s.size() && s[i] == ' ') ++i;
  return i;
}

bool is_paragraph_mark(std::string_view name) { return name == "par" || name == "pard" || name == "pars"; }

// Byte length of the UTF-8 character that starts with `lead`.
size_t sequence_length(unsigned char lead) {
  // Expects a lead byte; a continuation byte would fall through to 2, which valid input rules out
  // as long as callers stand at a character's start.
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

std::string paragraph_marks_to_line_feeds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      out.push_back(s[i++]);
      continue;
    }
    if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
      // Backslash, CR and LF go as one mark of three bytes, so CRLF does not produce two line
      // feeds.
      i += (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n') ? 3 : 2;
      out.push_back('\n');
      continue;
    }
    size_t name_end = letters_end(s, i + 1);
    std::string_view name = s.substr(i + 1, name_end - i - 1);
    // The name is the longest run of letters, so "\pardeftab" does not match "pard". The length
    // test spares other words the lower-case copy.
    if (name.size() >= 3 && name.size() <= 4 && is_paragraph_mark(text::to_lower_ascii(name))) {
      i = parameter_end(s, name_end);
      out.push_back('\n');
      continue;
    }
    // Only the backslash is copied here; the rest of the control word follows as ordinary
    // characters and is left for the next pass.
    out.push_back(s[i++]);
  }
  return out;
}

std::string without_control_sequences(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // A backslash at the very end has nothing to escape and is copied; the last pass removes it.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i++]);
    } else if (is_ascii_letter(s[i + 1])) {
      i = parameter_end(s, letters_end(s, i + 1));
    } else {
      // Skips the whole escaped character, so no stray continuation bytes remain: a backslash
      // before a two-byte letter advances by 3. The minimum keeps the index within the text.
      i = std::min(s.size(), i + 1 + sequence_length(static_cast<unsigned char>(s[i + 1])));
    }
  }
  return out;
}

std::string without_any_of(std::string_view s, std::string_view removed) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (removed.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string rtf_to_text(std::string_view rtf) {
  std::string text = paragraph_marks_to_line_feeds(rtf);
  text = without_control_sequences(text);
  text = without_any_of(text, "{}");
  return without_any_of(text, "\\");
}

}  // namespace mirandel::content
