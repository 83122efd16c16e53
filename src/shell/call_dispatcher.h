#pragma once
// Runs the page's calls on a bounded pool of worker threads and reports each call's outcome
// exactly once. Calls that wait (a file dialog, a search) hold a thread each but never hold
// up short calls until the cap is reached; a burst of calls never starts more threads than
// the cap. The window toolkit layer hands answers back to the page on its own thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/worker_pool.h"
#include "shell/desktop_api.h"

namespace mirandel::shell {

// A call's text is read only within these bounds, before anything else looks at it: a huge
// message would hold up the reading thread, and a deeply nested one would exhaust the stack
// when its value is copied or printed.
inline constexpr size_t MAX_CALL_BYTES = 16 * 1024 * 1024;
inline constexpr const char* CALL_TOO_LARGE_MESSAGE = "请求内容过大或层级过深";

struct CallText {
  enum Status { Read, Malformed, TooLarge };
  Status status = Malformed;
  Json value;  // when Read
};
// Parses one call (the bridge's message, a driver argument or batch line) within the bounds.
CallText read_call_text(std::string_view text);

class CallDispatcher {
 public:
  static constexpr size_t MAX_CALL_THREADS = 64;

  // `ok` true: `text` is the answer as compact JSON; false: the reason the call failed.
  using Settle = std::function<void(bool ok, std::string text)>;

  // Bounds of the diagnostic trace: a longer line keeps only the answer's ok and message
  // (and "cut": true); a full file takes no more lines.
  static constexpr size_t MAX_TRACE_LINE_BYTES = 64 * 1024;
  static constexpr std::uintmax_t MAX_TRACE_FILE_BYTES = 32 * 1024 * 1024;

  // When `trace_file` is set, every call appends a line {"method", "answer"} (or {"method",
  // "error"}), and every refused one {"method", "refused"}.
  explicit CallDispatcher(std::shared_ptr<DesktopApi> api, size_t max_threads = MAX_CALL_THREADS,
                          std::filesystem::path trace_file = {});

  // Queues the call of an exposed method; `settle` runs once, on a worker thread, or at once
  // on the calling thread when no thread can be started.
  void dispatch(const std::string& method, Json args, Settle settle);
  // Records a call that was refused before it reached the API.
  void trace_refused(const std::string& method, const std::string& reason);

  WorkerPool& pool() { return pool_; }

 private:
  void trace(const Json& line);

  std::shared_ptr<DesktopApi> api_;
  std::filesystem::path trace_file_;
  std::mutex trace_mutex_;
  WorkerPool pool_;
};

}  // namespace mirandel::shell
