/*
 * Runs queued tasks on detached threads that start on demand and end after a quiet spell. submit()
 * appends to a queue from which each run_worker() loop takes the oldest task, and the destructor
 * waits until the last loop has ended. One mutex guards the queue and the counters, and is
 * released while a task runs.
 */
#include "core/worker_pool.h"

#include <exception>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "core/log.h"

namespace mirandel {

WorkerPool::WorkerPool(std::string name, size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)), max_threads_(max_threads < 1 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  // Detached threads cannot be joined, so threads_ falling to zero tells that no worker is left
  // using the pool.
  all_ended_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  // Every idle thread will take one task; start another only when they cannot cover the queue.
  if (tasks_.size() > idle_ && threads_ < max_threads_) {
    try {
      std::thread([this] { run_worker(); }).detach();
      // Counted after the start, so a failed start leaves the count right; the new worker must
      // take mutex_ first and cannot see the old value.
      ++threads_;
      if (threads_ > peak_) peak_ = threads_;
    } catch (const std::system_error& error) {
      if (threads_ == 0) {
        // No worker could run the task, so it leaves the queue again before the caller gets the
        // exception.
        tasks_.pop_back();
        throw;
      }
      log::warning(name_ + ": no new thread (" + error.what() + "); the task waits for a free one");
    }
  }
  work_ready_.notify_one();
}

size_t WorkerPool::thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

size_t WorkerPool::peak_thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

size_t WorkerPool::idle_thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_;
}

void WorkerPool::run_worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      // Tested with an empty queue only, so tasks queued before the stop still run.
      if (stopping_) break;
      ++idle_;
      bool woken = work_ready_.wait_for(lock, idle_timeout_, [this] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      log::error(name_ + ": a task failed with " + typeid(error).name() + ": " + error.what());
    } catch (...) {
      log::error(name_ + ": a task failed with an exception of unknown type");
    }
    lock.lock();
  }
  if (--threads_ == 0) all_ended_.notify_all();
}

}  // namespace mirandel
