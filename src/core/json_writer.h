#pragma once
// Our own JSON writer: the same bytes nlohmann's dump gives with replacement of invalid UTF-8
// and non-ASCII kept, but appending to a caller's string without a virtual call per character.
// Every workspace change writes the whole document and every answer is written once, so the
// serialiser is on the hot path of nearly every call.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace mirandel {

// One line, as `value.dump(-1, ' ', false, replace)` would give it; raw pieces are copied as they are.
void write_compact(std::string& out, const Json& value);

// Two-space indentation, as `value.dump(2, ' ', false, replace)` would give it, for a value that
// starts `depth` levels deep (its nested lines are indented by `depth + 1` levels, its closing
// bracket by `depth`). Raw pieces are written as their parsed value would be.
void write_pretty(std::string& out, const Json& value, int depth = 0);

// `text` as a quoted JSON string, escaped as the two writers above escape strings and keys.
void write_json_string(std::string& out, std::string_view text);

// A member of the outermost object `write_pretty_from_text` wrote: its key as spelled (no
// quotes), the kind of its value, whether that value is an empty array or object, and the
// value's text as it stands in the input.
struct TextMember {
  std::string_view key;
  Json::value_t type;
  bool empty;
  std::string_view text;
};

// Writes the JSON text `text` as `write_pretty(out, parsed, depth)` would write its parsed value,
// checking it on the way but without building the value: files of our own are mostly long
// strings, and parsing them only to print them again costs far more than the copy. Only text
// spelled as our writers spell it takes this path: strings escaped as ours are, integers of at
// most 18 digits, no fraction or exponent, no repeated key, no nesting deeper than `max_depth`.
// For anything else (including text that is not JSON) it returns false with `out` as it was,
// and the caller parses. With `members`, the outermost object's members are listed there.
bool write_pretty_from_text(std::string& out, std::string_view text, int depth = 0,
                            std::vector<TextMember>* members = nullptr, int max_depth = MAX_JSON_DEPTH);

// Whether `write_pretty_from_text` would take `text`, without writing it; `members` as there.
bool check_json_text(std::string_view text, std::vector<TextMember>* members = nullptr, int max_depth = MAX_JSON_DEPTH);

// `raw_json`, `is_raw_json` and `materialise_raw_json` live in core/json.h.

}  // namespace mirandel
