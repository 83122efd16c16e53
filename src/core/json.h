#pragma once
// JSON with keys kept in insertion order, as every stored file and every answer needs.
#include <nlohmann/json.hpp>
#include <string>

namespace mirandel {

using Json = nlohmann::ordered_json;

// Two-space indentation, non-ASCII written as is; invalid UTF-8 is replaced rather than thrown.
std::string dump_pretty(const Json& value);
// One line, non-ASCII written as is.
std::string dump_compact(const Json& value);

// The text of a JSON value as a caller would read it loosely: strings as they are, null as
// empty, numbers and booleans in their JSON spelling.
std::string json_text(const Json& value);

// The page's booleans (and flags a hand edit stored as 0/1 or text) read by their truth as a script would.
bool json_truthy(const Json& value);

}  // namespace mirandel
