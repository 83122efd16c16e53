/*
 * Splits CSV text into rows with a state machine that looks at one character at a time, and joins
 * a row's cells into one line of text. read_csv collects a field, moves it into the row's cells at
 * a comma or line break, and hands the cells to the callback, which stops the reading by returning
 * false. The cells are cleared and reused after each line break, so a callback that needs them
 * later must copy them.
 */
#include "content/csv_reader.h"

#include "core/text.h"

namespace mirandel::content {

void read_csv(std::string_view data, const std::function<bool(const std::vector<std::string>& cells)>& row,
              size_t max_cells) {
  enum class State { RecordStart, FieldStart, InField, InQuotes, QuoteInQuotes };
  State state = State::RecordStart;
  std::vector<std::string> cells;
  std::string field;

  // Past the cap the row's cells are still scanned, for their quotes decide where it ends.
  auto keep = [&](char c) {
    if (cells.size() < max_cells) field.push_back(c);
  };
  auto end_field = [&] {
    if (cells.size() < max_cells) cells.push_back(std::move(field));
    field.clear();
  };
  // Ends the row at a line break, taking CR LF as one.
  auto end_row = [&](size_t& i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    bool go_on = row(cells);
    cells.clear();
    state = State::RecordStart;
    return go_on;
  };

  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    bool line_break = c == '\n' || c == '\r';
    switch (state) {
      case State::RecordStart:
        if (line_break) {
          if (!end_row(i)) return;
          break;
        }
        // Set before falling through, because a leading comma leaves the state alone: ",a" gives
        // an empty cell and "a". A blank line never gets here and is reported as a row without
        // cells.
        state = State::FieldStart;
        [[fallthrough]];
      case State::FieldStart:
        if (c == '"') {
          state = State::InQuotes;
        } else if (c == ',') {
          end_field();
        } else if (line_break) {
          end_field();
          if (!end_row(i)) return;
        } else {
          keep(c);
          state = State::InField;
        }
        break;
      case State::InField:
        if (c == ',') {
          end_field();
          state = State::FieldStart;
        } else if (line_break) {
          end_field();
          if (!end_row(i)) return;
        } else {
          keep(c);
        }
        break;
      case State::InQuotes:
        if (c == '"') {
          state = State::QuoteInQuotes;
        } else {
          keep(c);
        }
        break;
      case State::QuoteInQuotes:
        if (c == '"') {
          // A doubled quote stands for one: "a""b" in quotes reads as a"b.
          keep('"');
          state = State::InQuotes;
        } else if (c == ',') {
          end_field();
          state = State::FieldStart;
        } else if (line_break) {
          end_field();
          if (!end_row(i)) return;
        } else {
          // Text after a closing quote joins the same field, so "ab"c gives abc, and later quotes
          // in it are plain characters.
          keep(c);
          state = State::InField;
        }
        break;
    }
  }
  // Delivers a last row without a line break, even inside an open quote; text ending in a break
  // adds no extra row.
  if (state != State::RecordStart) {
    end_field();
    row(cells);
  }
}

std::string row_text(const std::vector<std::string>& cells) {
  std::string line;
  for (const auto& cell : cells) {
    std::string kept = text::trim(cell);
    // Blank cells leave no gap: "a", " ", "b" becomes "a | b".
    if (kept.empty()) continue;
    if (!line.empty()) line += " | ";
    line += kept;
  }
  return line;
}

}  // namespace mirandel::content
