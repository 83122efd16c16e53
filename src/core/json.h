#pragma once
// JSON with keys kept in insertion order, as every stored file and every answer needs.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mirandel {

using Json = nlohmann::ordered_json;

// Two-space indentation, non-ASCII written as is; invalid UTF-8 is replaced rather than thrown.
std::string dump_pretty(const Json& value);
// One line, non-ASCII written as is.
std::string dump_compact(const Json& value);

// A raw piece: an already serialised compact JSON text carried inside a value and copied as it
// is by `dump_compact`. Big parts of an answer (a cached list, a whole document) are serialised
// once and spliced, instead of being copied into the answer and serialised again. `dump_pretty`
// writes a raw piece as its parsed value. The text must be valid compact JSON.
Json raw_json(std::string compact_text);
bool is_raw_json(const Json& value);
// Replaces every raw piece inside `value` (or `value` itself) by its parsed value.
void materialise_raw_json(Json& value);

// The text of a JSON value as a caller would read it loosely: strings as they are, null as
// empty, numbers and booleans in their JSON spelling.
std::string json_text(const Json& value);

// The page's booleans (and flags a hand edit stored as 0/1 or text) read by their truth as a script would.
bool json_truthy(const Json& value);

// Deeper nesting than any file or call of ours has; deeper values are refused, because
// copying, printing and destroying them recurses once per level.
inline constexpr int MAX_JSON_DEPTH = 256;

// Parses `text`; nothing when it is not JSON or nests deeper than `max_depth` levels.
std::optional<Json> parse_json_bounded(std::string_view text, int max_depth = MAX_JSON_DEPTH);

}  // namespace mirandel
