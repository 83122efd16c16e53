// The bounded worker pool: threads start on demand up to the cap and are reused, work beyond
// the cap waits its turn, a failing task is logged without ending its thread, and the pool's
// end runs what was queued.
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::read_text;
using mirandel::testing::TempDir;

namespace {

// A gate that tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void wait_for_waiting(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waiting >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

}  // namespace

TEST(WorkerPool, BlockedTasksTakeThreadsUpToTheCapAndTheRestWaits) {
  Gate gate;
  std::atomic<int> done{0};
  {
    WorkerPool pool("test", 4);
    for (int i = 0; i < 100; ++i) {
      pool.submit([&] {
        gate.pass();
        ++done;
      });
    }
    gate.wait_for_waiting(4);
    EXPECT_EQ(pool.thread_count(), 4u);
    EXPECT_EQ(done.load(), 0);
    gate.release();
  }  // the pool's end runs every queued task
  EXPECT_EQ(done.load(), 100);
}

TEST(WorkerPool, AnIdleThreadIsReusedRatherThanAnotherStarted) {
  WorkerPool pool("test", 16);
  for (int i = 0; i < 50; ++i) {
    std::promise<void> finished;
    pool.submit([&] { finished.set_value(); });
    finished.get_future().wait();
    // The thread has done its work; once it waits again, the next task must find it.
    while (pool.idle_thread_count() != pool.thread_count()) std::this_thread::yield();
  }
  EXPECT_EQ(pool.peak_thread_count(), 1u);
}

TEST(WorkerPool, IdleThreadsEndAfterTheirTimeout) {
  WorkerPool pool("test", 4, std::chrono::milliseconds(20));
  std::promise<void> finished;
  pool.submit([&] { finished.set_value(); });
  finished.get_future().wait();
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pool.thread_count(), 0u);
  // And the pool still works afterwards.
  std::promise<void> again;
  pool.submit([&] { again.set_value(); });
  again.get_future().wait();
}

TEST(WorkerPool, AFailingTaskIsLoggedAndTheThreadGoesOn) {
  TempDir dir;
  ASSERT_TRUE(log::install_file(dir / "app.log"));
  WorkerPool pool("page calls", 1);
  pool.submit([] { throw std::logic_error("broken invariant"); });
  std::promise<void> next;
  pool.submit([&] { next.set_value(); });
  next.get_future().wait();
  std::string logged = read_text(dir / "app.log");
  EXPECT_NE(logged.find("[ERROR] page calls: a task failed with"), std::string::npos) << logged;
  EXPECT_NE(logged.find("logic_error"), std::string::npos) << logged;
  EXPECT_NE(logged.find("broken invariant"), std::string::npos) << logged;
}
