#include "shell/call_dispatcher.h"

#include <fstream>
#include <system_error>
#include <typeinfo>

#include "api/error_messages.h"
#include "core/log.h"

namespace mirandel::shell {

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
      Json answer = api_->call(method, args);
      text = dump_compact(answer);
      line["answer"] = std::move(answer);
      ok = true;
    } catch (const std::exception& error) {
      log::error("page call " + method + " failed with " + typeid(error).name() + ": " + error.what());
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
  line["method"] = method;
  line["refused"] = reason;
  trace(line);
}

void CallDispatcher::trace(const Json& line) {
  if (trace_file_.empty()) return;
  std::lock_guard<std::mutex> lock(trace_mutex_);
  std::ofstream out(trace_file_, std::ios::app | std::ios::binary);
  out << dump_compact(line) << '\n';
}

}  // namespace mirandel::shell
