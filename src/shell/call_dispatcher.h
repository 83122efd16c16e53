#pragma once
// Runs the page's calls on a bounded pool of worker threads and reports each call's outcome
// exactly once. Calls that wait (a file dialog, a search) hold a thread each but never hold
// up short calls until the cap is reached; a burst of calls never starts more threads than
// the cap. The window toolkit layer hands answers back to the page on its own thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/worker_pool.h"
#include "shell/desktop_api.h"

namespace mirandel::shell {

class CallDispatcher {
 public:
  static constexpr size_t MAX_CALL_THREADS = 64;

  // `ok` true: `text` is the answer as compact JSON; false: the reason the call failed.
  using Settle = std::function<void(bool ok, std::string text)>;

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
