#pragma once
// The disk steps of one workspace change, ordered around the save so that the document never
// names a file that is gone: a step that must happen before the save (copying a file in,
// moving a folder's files) registers how to undo it should the save fail; a step that can
// wait (deleting files) runs only after the save succeeded, where a failure leaves a stray
// file at worst.
#include <functional>
#include <utility>
#include <vector>

namespace mirandel::workspace {

class DiskSteps {
 public:
  DiskSteps() = default;
  DiskSteps(const DiskSteps&) = delete;
  DiskSteps& operator=(const DiskSteps&) = delete;

  // `undo` reverses a step already taken; it runs only when the change is not saved.
  void undo_on_failure(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
  // `step` runs once the document is saved.
  void after_save(std::function<void()> step) { after_save_.push_back(std::move(step)); }

  // The change was not saved: reverses the steps taken, newest first. Failures are ignored.
  void undo() noexcept {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) run(*it);
    undo_.clear();
    after_save_.clear();
  }
  // The change was saved: runs the deferred steps in order. Failures are ignored.
  void saved() noexcept {
    for (auto& step : after_save_) run(step);
    undo_.clear();
    after_save_.clear();
  }

 private:
  static void run(const std::function<void()>& step) noexcept {
    try {
      step();
    } catch (...) {
      // A disk step that fails now has nothing left to protect: the document is settled.
    }
  }

  std::vector<std::function<void()>> undo_;
  std::vector<std::function<void()>> after_save_;
};

}  // namespace mirandel::workspace
