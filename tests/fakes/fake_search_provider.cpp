/*
 * Plays back a script that a test sets and may change between calls. The setters and search()
 * share one mutex: a call logs its arguments and copies the script while holding it, then waits,
 * raises or returns from the copies. A change of script therefore reaches later calls, not one
 * already waiting.
 */
#include "fakes/fake_search_provider.h"

#include <thread>

namespace mirandel::testing {

void FakeSearchProvider::answer(Json records) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_ = std::move(records);
  // search() tries the error before the records, so one left over from fail_with() would hide the
  // new records. The delay stays as it was.
  raise_ = nullptr;
}

void FakeSearchProvider::fail_with(std::function<void()> raise) {
  std::lock_guard<std::mutex> lock(mutex_);
  raise_ = std::move(raise);
}

void FakeSearchProvider::delay(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = wait;
}

Json FakeSearchProvider::search(const std::string& keyword, int limit, const std::string& sort) {
  std::function<void()> raise;
  Json records;
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({keyword, limit, sort});
    raise = raise_;
    records = records_;
    wait = delay_;
  }
  // The lock is released by now, so two calls with a 50 ms delay can wait side by side.
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
  if (raise) raise();
  return records;
}

std::vector<ProviderCall> FakeSearchProvider::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

Json usable_paper(const std::string& title, const std::string& detail_url, const std::string& source) {
  Json paper{{"title", title},
             {"authors", "A. Author"},
             {"journal", "J"},
             {"year", "2020"},
             {"abstract", "An abstract about " + title},
             {"detail_url", detail_url}};
  if (!source.empty()) paper["source"] = source;
  return paper;
}

}  // namespace mirandel::testing
