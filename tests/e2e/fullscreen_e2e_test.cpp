// Full screen through the bridge: the main window fills the screen and comes back. Under bare
// Xvfb nothing manages windows, so the test starts a small window manager (openbox) first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "desktop_fixture.h"

namespace mirandel::e2e {
namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (::access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

TEST_F(DesktopTest, FullScreenFillsTheScreenAndComesBack) {
  if (!on_path("openbox")) {
    if (in_ci()) FAIL() << "needs openbox (scripts/setup installs it), and CI=true";
    GTEST_SKIP() << "needs openbox";
  }
  ChildOptions manager;
  manager.argv = {"openbox", "--sm-disable"};
  manager.stderr_file = stderr_file("openbox");
  Child window_manager(manager);

  auto program = start_desktop(root_with_page("fullscreen"), "desktop");
  ASSERT_TRUE(wait_until(START_TIMEOUT, [&] { return project_names().size() >= 4 || !program->running(); }))
      << read_file(stderr_file("desktop"));
  std::vector<std::string> names = project_names();
  ASSERT_EQ(names.size(), 4u) << read_file(stderr_file("desktop"));
  EXPECT_EQ(names[0], "切换一：成功");
  EXPECT_EQ(names[1], "全屏：铺满 1280x800 屏幕 1280x800");
  EXPECT_EQ(names[2], "切换二：成功");
  EXPECT_THAT(names[3], ::testing::StartsWith("还原：已还原"));
  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace mirandel::e2e
