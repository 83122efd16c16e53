#pragma once
// The answer every path of the service gives (`success`, `data`, `meta`, `error`), the error
// kind that becomes its failing form, and the loose readers of request values.
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace mirandel::backend_service {

// A request the service refuses or an operation that failed; `status` is the HTTP status of
// the answer, `message` the Chinese sentence shown to the user.
class ServiceError : public Error {
 public:
  ServiceError(int status, const std::string& message, bool retryable = false)
      : Error(message), status_(status), retryable_(retryable) {}
  int status() const { return status_; }
  bool retryable() const { return retryable_; }

 private:
  int status_;
  bool retryable_;
};

Json success_envelope(Json data, Json meta = Json::object());
Json error_envelope(const std::string& message, bool retryable = false);

// The text of a request value: strings as they are, numbers in their JSON spelling; missing,
// null, false, zero and empty give "".
std::string text_of(const Json& value);
// `object[key]` as text, "" when `object` is not an object or lacks the key.
std::string text_at(const Json& object, std::string_view key);
// `object[key]` when it is an array, else an empty array.
Json array_at(const Json& object, std::string_view key);
// `object[key]` as a whole number cut toward zero, `fallback` when missing, empty or zero,
// then clamped to lo..hi; a value that is not a number gives `fallback` too.
int int_at(const Json& object, std::string_view key, int fallback, int lo, int hi);
// The non-blank texts of an array value, trimmed, at most `limit`.
std::vector<std::string> texts_of(const Json& value, size_t limit = 1000);
Json to_json_array(const std::vector<std::string>& texts);

}  // namespace mirandel::backend_service
