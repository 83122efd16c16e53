#pragma once
// Reads a call before it runs, the same way at every door: the desktop bridge's message, a
// request of `serve`, and the headless driver's command line and batch lines. The bounds on
// size and depth come first, before anything copies or prints the text; then the method name
// and the arguments.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace mirandel::shell {

// A call's text is read only within these bounds: a huge message would hold up the reading
// thread, and a deeply nested one would exhaust the stack when its value is copied or printed.
inline constexpr size_t MAX_CALL_BYTES = 16 * 1024 * 1024;
inline constexpr const char* CALL_TOO_LARGE_MESSAGE = "请求内容过大或层级过深";
inline constexpr const char* MALFORMED_CALL_MESSAGE = "调用格式不正确";

struct CallText {
  enum Status { Read, Malformed, TooLarge };
  Status status = Malformed;
  Json value;  // when Read
};
// Parses one JSON text within the bounds: a whole message, a batch line or one argument.
CallText read_call_text(std::string_view text);

// Which names a call may reach: the page's, or also those only the headless driver may call.
enum class Reach { Page, Driver };

struct Call {
  enum Status { Ready, TooLarge, Malformed, UnknownMethod };
  Status status = Malformed;
  Reach reach = Reach::Page;
  std::string method;  // whenever the message names one, for the refusal's record
  Json args;           // when Ready: the positional arguments, an array
  // The page's message as read, its arguments moved to `args` (serve reads its own keys).
  Json message;
  // Malformed by read_word_call because of an argument that is not JSON: its index.
  std::optional<size_t> bad_argument;
};

// The page's message {"method": NAME, "args": [...]}. It is malformed unless the name is a
// non-empty text and "args", when present, a list; an unreachable name is unknown; a known
// name without "args" is malformed too (the page always sends them).
Call read_page_call(std::string_view text, Reach reach = Reach::Page);
// A batch line ["METHOD", ARG, ...] of the headless driver.
Call read_batch_call(std::string_view text);
// The headless driver's words: a method name and one JSON text per argument.
Call read_word_call(const std::string& method, std::span<const std::string> arguments);

// The sentence that answers a refused call.
std::string refusal_message(const Call& call);

}  // namespace mirandel::shell
