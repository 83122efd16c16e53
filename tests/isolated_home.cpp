// Every test program runs with LOCALAPPDATA and HOME in a throw-away folder of its own, so no
// test, and no program a test starts, reads or writes the user's real data folder. Tests that
// need a folder of their own still set one with ScopedEnv.
#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.h"

namespace {

class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<mirandel::testing::TempDir>();
    local_ = std::make_unique<mirandel::testing::ScopedEnv>("LOCALAPPDATA", folder_->path().string());
    home_ = std::make_unique<mirandel::testing::ScopedEnv>("HOME", folder_->path().string());
  }
  void TearDown() override {
    home_.reset();
    local_.reset();
    folder_.reset();
  }

 private:
  std::unique_ptr<mirandel::testing::TempDir> folder_;
  std::unique_ptr<mirandel::testing::ScopedEnv> local_;
  std::unique_ptr<mirandel::testing::ScopedEnv> home_;
};

[[maybe_unused]] const ::testing::Environment* const REGISTERED = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
