#include "shell/call_dispatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <typeinfo>

#include "api/error_messages.h"
#include "core/log.h"
#include "core/posix_io.h"
#include "core/text.h"

namespace mirandel::shell {

CallText read_call_text(std::string_view text) {
  if (text.size() > MAX_CALL_BYTES) return {CallText::TooLarge, Json()};
  if (std::optional<Json> value = parse_json_bounded(text)) return {CallText::Read, std::move(*value)};
  // Whether it failed as JSON or only by its depth; accept() builds no value and keeps its
  // own stack, so the depth costs it nothing.
  return {Json::accept(text) ? CallText::TooLarge : CallText::Malformed, Json()};
}

namespace {

// The short form of a trace line that is too long: what the outcome was, without its body.
Json shortened_trace_line(const Json& line) {
  Json out = Json::object();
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

CallDispatcher::CallDispatcher(std::shared_ptr<DesktopApi> api, size_t max_threads, std::filesystem::path trace_file)
    : api_(std::move(api)), trace_file_(std::move(trace_file)), pool_("page calls", max_threads) {}

void CallDispatcher::dispatch(const std::string& method, Json args, Settle settle) {
  auto shared_settle = std::make_shared<Settle>(std::move(settle));
  auto work = [this, method, args = std::move(args), shared_settle] {
    Json line = Json::object();
    line["method"] = method;
    bool ok = false;
    std::string text;
    try {
      Json answer = api_->call_for_page(method, args);
      text = dump_compact(answer);
      line["answer"] = std::move(answer);
      ok = true;
    } catch (const std::exception& error) {
      log::error("page call " + method + " failed with " + typeid(error).name() + ": " +
                 log::field(error.what(), 2000));
      text = api::user_message(error);
      line["error"] = text;
    } catch (...) {
      log::error("page call " + method + " failed with an exception of unknown type");
      text = "调用失败：" + method;
      line["error"] = text;
    }
    trace(line);
    (*shared_settle)(ok, std::move(text));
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
  if (text.size() > MAX_TRACE_LINE_BYTES) text = dump_compact(shortened_trace_line(line));
  text.push_back('\n');
  std::lock_guard<std::mutex> lock(trace_mutex_);
  int fd = posix::open_file(trace_file_, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) + text.size() <= MAX_TRACE_FILE_BYTES) {
    posix::write_all(fd, text.data(), text.size());
  }
  ::close(fd);
}

}  // namespace mirandel::shell
