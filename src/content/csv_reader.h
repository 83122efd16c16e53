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

// The most cells kept of one row: the widest sheet a spreadsheet program makes (16 384
// columns). An empty cell costs a string object, so a row of nothing but commas would
// otherwise take dozens of bytes per byte of input.
inline constexpr size_t MAX_CSV_CELLS = 16'384;

// Calls `row` for every row in order; a blank line is a row without cells. Cells past the
// first `max_cells` of a row are read over and dropped. `row` returns false to stop reading.
void read_csv(std::string_view data, const std::function<bool(const std::vector<std::string>& cells)>& row,
              size_t max_cells = MAX_CSV_CELLS);

// A row as one line of text: every cell trimmed, empty cells left out, the rest joined by
// " | "; empty when no cell holds text.
std::string row_text(const std::vector<std::string>& cells);

}  // namespace mirandel::content
