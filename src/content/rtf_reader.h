#pragma once
// Plain text from RTF by four passes over the whole text: paragraph marks become line feeds,
// other control sequences go, then braces, then any backslash left over.
#include <string>
#include <string_view>

namespace mirandel::content {

// `rtf` must be valid UTF-8. Paragraph marks are the control words whose whole name is "par",
// "pard" or "pars" in any case (with their optional "-", digits and one following space) and a
// backslash directly before a line break (RTF's own spelling of \par). Every other control
// word, with its parameter and one following space, and every backslash with the one
// non-letter character after it is removed; an escaped \'hh keeps its two hex digits.
std::string rtf_to_text(std::string_view rtf);

}  // namespace mirandel::content
