#include "shell/call_reader.h"

#include <optional>
#include <utility>

#include "shell/desktop_api.h"

namespace mirandel::shell {

CallText read_call_text(std::string_view text) {
  if (text.size() > MAX_CALL_BYTES) return {CallText::TooLarge, Json()};
  if (std::optional<Json> value = parse_json_bounded(text)) return {CallText::Read, std::move(*value)};
  // Whether it failed as JSON or only by its depth; accept() builds no value and keeps its
  // own stack, so the depth costs it nothing.
  return {Json::accept(text) ? CallText::TooLarge : CallText::Malformed, Json()};
}

namespace {

Call::Status status_of(CallText::Status status) {
  return status == CallText::TooLarge ? Call::TooLarge : Call::Malformed;
}

// What every door checks once the text is read: `call.method` (empty when none was named)
// and `args` (none when not given). The name is checked before the arguments' presence, so
// a caller that leaves them out still learns that the name is unknown.
Call settle(Call call, std::optional<Json> args) {
  if (call.method.empty() || (args && !args->is_array())) {
    call.status = Call::Malformed;
  } else if (!DesktopApi::is_reachable(call.method, call.reach == Reach::Driver)) {
    call.status = Call::UnknownMethod;
  } else if (!args) {
    call.status = Call::Malformed;
  } else {
    call.args = std::move(*args);
    call.status = Call::Ready;
  }
  return call;
}

}  // namespace

Call read_page_call(std::string_view text, Reach reach) {
  Call call;
  call.reach = reach;
  CallText read = read_call_text(text);
  if (read.status != CallText::Read) {
    call.status = status_of(read.status);
    return call;
  }
  Json& message = read.value;
  std::optional<Json> args;
  if (message.is_object()) {
    auto method = message.find("method");
    if (method != message.end() && method->is_string()) call.method = method->get<std::string>();
    auto given = message.find("args");
    if (given != message.end()) args = std::move(*given);
  }
  call.message = std::move(message);
  return settle(std::move(call), std::move(args));
}

Call read_batch_call(std::string_view text) {
  Call call;
  call.reach = Reach::Driver;
  CallText read = read_call_text(text);
  if (read.status != CallText::Read) {
    call.status = status_of(read.status);
    return call;
  }
  Json& line = read.value;
  if (!line.is_array() || line.empty() || !line[0].is_string()) return call;
  call.method = line[0].get<std::string>();
  Json args = Json::array();
  for (auto it = line.begin() + 1; it != line.end(); ++it) args.push_back(std::move(*it));
  return settle(std::move(call), std::move(args));
}

Call read_word_call(const std::string& method, std::span<const std::string> arguments) {
  Call call;
  call.reach = Reach::Driver;
  call.method = method;
  Json args = Json::array();
  for (size_t i = 0; i < arguments.size(); ++i) {
    CallText argument = read_call_text(arguments[i]);
    if (argument.status != CallText::Read) {
      call.status = status_of(argument.status);
      if (argument.status == CallText::Malformed) call.bad_argument = i;
      return call;
    }
    args.push_back(std::move(argument.value));
  }
  return settle(std::move(call), std::move(args));
}

std::string refusal_message(const Call& call) {
  switch (call.status) {
    case Call::TooLarge:
      return CALL_TOO_LARGE_MESSAGE;
    case Call::UnknownMethod:
      return "未知的方法：" + call.method;
    case Call::Malformed:
    case Call::Ready:
      break;
  }
  return MALFORMED_CALL_MESSAGE;
}

}  // namespace mirandel::shell
