#pragma once
// Unicode text helpers. Texts are UTF-8; every length and cut counts code points.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirandel::text {

// Decodes UTF-8 into code points; invalid bytes become U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The bytes with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Number of code points.
size_t length(std::string_view utf8);
// The first `count` code points.
std::string cut(std::string_view utf8, size_t count);

// Every Unicode white-space character (the same set as a typical `isspace` over Unicode:
// Zs, the line and paragraph separators, and the ASCII and C1 control white space).
bool is_space(char32_t cp);
std::string trim(std::string_view utf8);
std::string trim_start(std::string_view utf8);
std::string trim_end(std::string_view utf8);
// Trims and turns every inner run of white space into one blank.
std::string collapse(std::string_view utf8);

// Full Unicode case folding (for example "ß" folds to "ss").
std::string casefold(std::string_view utf8);
bool equal_ignoring_case(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);

// Two-letter general category such as "Lu", "Nd", "Zs".
std::string category(char32_t cp);
// Letters, numbers and the underscore: the usual Unicode meaning of a word character.
bool is_word_char(char32_t cp);
// A CJK unified ideograph of the basic block (U+4E00-U+9FFF) or extension A (U+3400-U+4DBF):
// the characters that make up Chinese words.
bool is_cjk(char32_t cp);
// The pieces a run of CJK ideographs is searched by, as a reader would split it: each
// overlapping two-character piece in order, then the whole run when it is longer than two.
// A single character gives none. The pieces are views into `run`.
std::vector<std::u32string_view> cjk_pieces(std::u32string_view run);

}  // namespace mirandel::text
