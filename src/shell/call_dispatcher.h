#pragma once
// Runs the calls that were read (call_reader.h) and words their outcome, the same for the
// desktop bridge, `serve` and the headless driver. The bridge's calls run on a bounded pool
// of worker threads and each call's outcome is reported exactly once. Calls that wait (a
// file dialog, a search) hold a thread each but never hold up short calls until the cap is
// reached; a burst of calls never starts more threads than the cap. The window toolkit layer
// hands answers back to the page on its own thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/worker_pool.h"
#include "shell/call_reader.h"
#include "shell/desktop_api.h"

namespace mirandel::shell {

// How a call ended: `ok` true, `text` is the answer as compact JSON; false, the sentence that
// tells the person it failed.
struct CallOutcome {
  bool ok = false;
  std::string text;
};

// Runs a method `reach` allows on the calling thread. A failure is logged with the error's
// type and detail; the person gets its sentence (api::user_message).
CallOutcome run_call(DesktopApi& api, const std::string& method, const Json& args, Reach reach = Reach::Page);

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
  // Runs the call of an exposed method on the calling thread, for a caller that has a thread
  // of its own to wait on.
  CallOutcome answer(const std::string& method, const Json& args);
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
