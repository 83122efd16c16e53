#pragma once
// How a failed paper search reads to the page and to the headless driver: one `kind`
// ("network", "login", "timeout", "layout", "not_set_up", "search" or "unexpected") and one message.
#include <exception>
#include <string>

namespace mirandel::api {

struct SearchErrorAnswer {
  std::string kind;
  std::string message;
};

// The kind and message of an error raised while searching. An error of no expected kind is
// logged with its type and message and reads as "unexpected" with a generic sentence.
SearchErrorAnswer search_error_answer(const std::exception& error);

}  // namespace mirandel::api
