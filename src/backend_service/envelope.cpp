/*
 * Builds the two answer envelopes and reads request values leniently. The readers turn a missing
 * key or a wrong type into an empty or fallback value and do not throw for it, so callers decide
 * what is required. text_of holds the conversion rules that text_at and texts_of build on.
 */
#include "backend_service/envelope.h"

#include <cmath>

#include "core/text.h"

namespace mirandel::backend_service {

Json success_envelope(Json data, Json meta) {
  Json envelope = Json::object();
  envelope["success"] = true;
  envelope["data"] = std::move(data);
  envelope["meta"] = std::move(meta);
  envelope["error"] = nullptr;
  return envelope;
}

Json error_envelope(const std::string& message, bool retryable) {
  Json envelope = Json::object();
  envelope["success"] = false;
  envelope["data"] = Json::object();
  envelope["meta"] = Json::object();
  // A list of key and value pairs, which the JSON library turns into an object.
  envelope["error"] = {{"message", message}, {"retryable", retryable}};
  return envelope;
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return value.get<double>() == 0 ? "" : dump_compact(value);
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (number == 0) return "";
    // Whole floats lose their fraction mark: 3.0 gives "3", 2.5 stays "2.5". The 1e15 bound keeps
    // the cast well inside long long.
    if (std::floor(number) == number && std::fabs(number) < 1e15) return std::to_string(static_cast<long long>(number));
    return dump_compact(value);
  }
  if (value.is_boolean()) return value.get<bool>() ? "true" : "";
  if (value.is_null()) return "";
  return value.empty() ? "" : dump_compact(value);
}

std::string text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it == object.end() ? "" : text_of(*it);
}

Json array_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return Json::array();
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : Json::array();
}

int int_at(const Json& object, std::string_view key, int fallback, int lo, int hi) {
  double number = 0;
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end()) {
      if (it->is_number()) {
        number = it->get<double>();
      } else if (it->is_string()) {
        try {
          // std::stod reads a leading number, so "12.7" gives 12.7; it throws on text without one
          // and on overflow, and both end as 0.
          number = std::stod(it->get<std::string>());
        } catch (const std::exception&) {
          number = 0;
        }
      }
    }
  }
  if (!std::isfinite(number)) number = 0;
  // Limiting to ±1e9 before the cast keeps it defined for huge values. With fallback 10 and range
  // 1..50, 2.9 gives 2, 0.5 gives 10 and 1e300 gives 50.
  long long whole = static_cast<long long>(std::trunc(std::fmax(-1e9, std::fmin(1e9, number))));
  if (whole == 0) whole = fallback;
  if (whole < lo) whole = lo;
  if (whole > hi) whole = hi;
  return static_cast<int>(whole);
}

std::vector<std::string> texts_of(const Json& value, size_t limit) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    // Counts kept texts, so blank items do not use up the limit.
    if (out.size() >= limit) break;
    std::string text = text::trim(text_of(item));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

Json to_json_array(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

}  // namespace mirandel::backend_service
