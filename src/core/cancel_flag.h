#pragma once
// A flag a running job polls to learn that the user asked it to stop.
#include <atomic>

namespace mirandel {

class CancelFlag {
 public:
  void set() { flag_.store(true); }
  bool is_set() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace mirandel
