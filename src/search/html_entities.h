#pragma once
// HTML character references decoded the way an HTML5 parser decodes them in text content.
#include <string>
#include <string_view>

namespace mirandel::search {

// Decodes named references (also the legacy ones written without ";", matched longest
// first) and decimal or hexadecimal numeric ones, with the standard's replacements for
// zero, surrogates, out-of-range values and the C1 range. Anything that is not a reference
// stays as written.
std::string decode_html_references(std::string_view text);

}  // namespace mirandel::search
