#pragma once
// Our own JSON writer: the same bytes nlohmann's dump gives with replacement of invalid UTF-8
// and non-ASCII kept, but appending to a caller's string without a virtual call per character.
// Every workspace change writes the whole document and every answer is written once, so the
// serialiser is on the hot path of nearly every call.
#include <string>
#include <string_view>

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

// `raw_json`, `is_raw_json` and `materialise_raw_json` live in core/json.h.

}  // namespace mirandel
