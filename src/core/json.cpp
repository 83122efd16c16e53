#include "core/json.h"

#include "core/json_writer.h"

namespace mirandel {

std::string dump_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value);
  return out;
}

std::string dump_compact(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string json_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return dump_compact(value);
}

bool json_truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

std::optional<Json> parse_json_bounded(std::string_view text, int max_depth) {
  bool too_deep = false;
  // The parser itself keeps its own stack; only the value it builds would recurse, so a
  // too-deep part is dropped as soon as it opens and the whole answer is refused.
  Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
      return false;
    }
    return !too_deep;
  };
  Json value = Json::parse(text.begin(), text.end(), check, false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace mirandel
