/*
 * Turns a method name and JSON arguments into an outcome, either the answer as compact JSON or a
 * sentence for the person. Both entry paths share one guarded step that converts exceptions into
 * that sentence. `run_call` stops there, while `answer` also appends a trace line, and `dispatch`
 * runs `answer` on the pool and passes its outcome to `settle`. The trace file is shared by the
 * threads that make calls, so its size check and append happen under one mutex.
 */
#include "shell/call_dispatcher.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <typeinfo>

#include "api/error_messages.h"
#include "core/log.h"
#include "core/posix_io.h"
#include "core/text.h"

namespace mirandel::shell {

namespace {

// The error's type as written in the source ("std::logic_error"), for the log.
std::string type_name(const std::type_info& type) {
  int status = 0;
  // `__cxa_demangle` returns a malloc'ed buffer, hence `std::free` as the deleter; when it fails,
  // the mangled name is logged instead.
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? readable.get() : type.name();
}

// A call's answer, or the sentence of its failure.
struct Ran {
  std::optional<Json> answer;
  std::string failure;
};

Ran run(DesktopApi& api, const std::string& method, const Json& args, Reach reach) {
  try {
    return {api.call_for_page(method, args, reach == Reach::Driver), ""};
  } catch (const std::exception& error) {
    log::error("call " + log::field(method) + " failed with " + type_name(typeid(error)) + ": " +
               log::field(error.what(), 2000));
    return {std::nullopt, api::user_message(error)};
  } catch (...) {
    log::error("call " + log::field(method) + " failed with an exception of unknown type");
    return {std::nullopt, api::UNEXPECTED_ERROR_MESSAGE};
  }
}

// The short form of a trace line that is too long: what the outcome was, without its body.
Json shortened_trace_line(const Json& line) {
  Json out = Json::object();
  // Only strings and objects are carried over, so an answer that is a list disappears: {"method":
  // "m", "answer": [...]} becomes {"method": "m", "cut": true}.
  for (const auto& [key, value] : line.items()) {
    if (value.is_string()) {
      out[key] = text::cut(value.get<std::string>(), log::MAX_FIELD_CHARS);
    } else if (value.is_object()) {
      Json summary = Json::object();
      for (const char* kept : {"ok", "message"}) {
        if (!value.contains(kept)) continue;
        const Json& part = value[kept];
        summary[kept] = part.is_string() ? Json(text::cut(part.get<std::string>(), log::MAX_FIELD_CHARS)) : part;
      }
      out[key] = std::move(summary);
    }
  }
  out["cut"] = true;
  return out;
}

}  // namespace

CallOutcome run_call(DesktopApi& api, const std::string& method, const Json& args, Reach reach) {
  Ran ran = run(api, method, args, reach);
  if (!ran.answer) return {false, std::move(ran.failure)};
  return {true, dump_compact(*ran.answer)};
}

// `pool_` is declared last and so destroyed first, while the API and the trace members its tasks
// use still exist.
CallDispatcher::CallDispatcher(std::shared_ptr<DesktopApi> api, size_t max_threads, std::filesystem::path trace_file)
    : api_(std::move(api)), trace_file_(std::move(trace_file)), pool_("page calls", max_threads) {}

CallOutcome CallDispatcher::answer(const std::string& method, const Json& args) {
  Ran ran = run(*api_, method, args, Reach::Page);
  Json line = Json::object();
  line["method"] = method;
  CallOutcome outcome;
  if (ran.answer) {
    // The text is made before the answer is moved into the trace line; the other order would
    // serialise a moved-from value.
    outcome = {true, dump_compact(*ran.answer)};
    line["answer"] = std::move(*ran.answer);
  } else {
    outcome = {false, ran.failure};
    line["error"] = std::move(ran.failure);
  }
  trace(line);
  return outcome;
}

void CallDispatcher::dispatch(const std::string& method, Json args, Settle settle) {
  // Shared because `work` is moved into `submit`, yet the catch below must still be able to settle
  // the call.
  auto shared_settle = std::make_shared<Settle>(std::move(settle));
  auto work = [this, method, args = std::move(args), shared_settle] {
    CallOutcome outcome = answer(method, args);
    (*shared_settle)(outcome.ok, std::move(outcome.text));
  };
  try {
    pool_.submit(std::move(work));
  } catch (const std::system_error& error) {
    log::error("page call " + method + " not started: " + error.what());
    (*shared_settle)(false, "调用失败：" + method);
  }
}

void CallDispatcher::trace_refused(const std::string& method, const std::string& reason) {
  Json line = Json::object();
  line["method"] = text::cut(method, log::MAX_FIELD_CHARS);
  line["refused"] = text::cut(reason, log::MAX_FIELD_CHARS);
  trace(line);
}

void CallDispatcher::trace(const Json& line) {
  if (trace_file_.empty()) return;
  std::string text = dump_compact(line);
  // The limit is measured before the newline is added.
  if (text.size() > MAX_TRACE_LINE_BYTES) text = dump_compact(shortened_trace_line(line));
  text.push_back('\n');
  std::lock_guard<std::mutex> lock(trace_mutex_);
  int fd = posix::open_file(trace_file_, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  struct stat info {};
  // The new line counts towards the limit: 100 bytes are appended only while the file holds at
  // most 33554332 of its 33554432. A line that doesn't fit is dropped whole, never cut midway, and
  // the call's outcome is unaffected.
  if (::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) + text.size() <= MAX_TRACE_FILE_BYTES) {
    posix::write_all(fd, text.data(), text.size());
  }
  ::close(fd);
}

}  // namespace mirandel::shell
