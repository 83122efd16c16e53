#pragma once
// A CSV reader with the common defaults: comma separator, double-quote quoting with doubled
// quotes inside, quoted fields that may span lines, and LF, CR or CR LF ending a row. It is
// lenient like the usual readers: text after a closing quote joins the field, a quote inside
// an unquoted field is kept, and an unterminated quoted field runs to the end of the data.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirandel::content {

// Calls `row` for every row in order; a blank line is a row without cells. `row` returns
// false to stop reading.
void read_csv(std::string_view data, const std::function<bool(const std::vector<std::string>& cells)>& row);

// A row as one line of text: every cell trimmed, empty cells left out, the rest joined by
// " | "; empty when no cell holds text.
std::string row_text(const std::vector<std::string>& cells);

}  // namespace mirandel::content
