/*
 * Uses two flags that only ever turn true, with one condition variable signalling both: a search
 * sets the first and waits for the second.
 */
#include "fakes/gated_search_provider.h"

namespace mirandel::testing {

Json GatedSearchProvider::search(const std::string&, int, const std::string&) {
  std::unique_lock<std::mutex> lock(mutex_);
  entered_ = true;
  changed_.notify_all();
  // Waiting releases the mutex, so open() and further searches can get in.
  changed_.wait(lock, [this] { return open_; });
  return records_;
}

void GatedSearchProvider::wait_until_entered() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return entered_; });
}

void GatedSearchProvider::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

}  // namespace mirandel::testing
