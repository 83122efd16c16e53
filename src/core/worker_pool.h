#pragma once
// A pool of worker threads that reuses idle threads and starts new ones on demand up to a
// cap; beyond the cap, work waits in a queue. Calls that block for long (a file dialog, a
// search) thus never hold up short ones until the cap is reached, and a burst of calls never
// starts more threads than the cap.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace mirandel {

class WorkerPool {
 public:
  // `name` appears in the log when a task fails. Threads idle for `idle_timeout` end.
  WorkerPool(std::string name, size_t max_threads, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Runs every queued task, then waits for all threads to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. An exception escaping it is logged with its type and message. Throws
  // std::system_error only when the pool has no thread at all and cannot start one.
  void submit(std::function<void()> task);

  size_t max_threads() const { return max_threads_; }
  // Threads alive now, and the most that were ever alive at once.
  size_t thread_count() const;
  size_t peak_thread_count() const;
  // Threads waiting for work now.
  size_t idle_thread_count() const;

 private:
  void run_worker();

  std::string name_;
  size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> tasks_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace mirandel
