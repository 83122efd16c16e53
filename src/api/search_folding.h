#pragma once
// The character steps the global search is built from: reading a code point, folding it, and
// finding folded bytes. Folding a text one code point at a time gives the same text as
// text::casefold, so the search can tell which character of a text a folded match came from.
#include <cstddef>
#include <string>
#include <string_view>

namespace mirandel::api::search_folding {

// The code point that starts at s[i], advancing i past it; a byte that starts no valid
// sequence reads as U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view s, size_t& i);
// Appends the full case folding of one code point.
void fold_code_point(char32_t cp, std::string& out);
// The first position of `needle` in `haystack`, or npos.
size_t find_in(std::string_view haystack, std::string_view needle);

}  // namespace mirandel::api::search_folding
