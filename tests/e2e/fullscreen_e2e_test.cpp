// Full screen through the bridge: the main window fills the screen and comes back. Under bare
// Xvfb nothing manages windows, so the test starts a small window manager (openbox) first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.h"
#include "desktop_fixture.h"

// Last: Xlib defines macros (None, Bool, Success) that the test headers must not see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace mirandel::e2e {
namespace {

// The program's full path found on PATH, or "".
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// True once a window manager has announced itself on the root window.
bool window_manager_runs() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success) {
      found = type == XA_WINDOW && items == 1;
      if (data) XFree(data);
    }
  }
  XCloseDisplay(display);
  return found;
}

TEST_F(DesktopTest, FullScreenFillsTheScreenAndComesBack) {
  const std::string openbox = on_path("openbox");
  if (openbox.empty()) {
    if (in_ci()) FAIL() << "needs openbox (scripts/setup installs it), and CI=true";
    GTEST_SKIP() << "needs openbox";
  }
  ChildOptions manager;
  manager.argv = {openbox, "--sm-disable"};
  manager.stderr_file = stderr_file("openbox");
  // On a busy machine openbox now and then ends at once without a word; another try starts it.
  std::unique_ptr<Child> window_manager;
  for (int attempt = 0; attempt < 3 && !window_manager_runs(); ++attempt) {
    window_manager = std::make_unique<Child>(manager);
    wait_until(20.0, [&] { return window_manager_runs() || !window_manager->running(); });
  }
  ASSERT_TRUE(window_manager_runs()) << read_file(stderr_file("openbox"));

  auto program = start_desktop(root_with_page("fullscreen"), "desktop");
  ASSERT_TRUE(wait_until(START_TIMEOUT, [&] { return project_names().size() >= 4 || !program->running(); }))
      << read_file(stderr_file("desktop"));
  std::vector<std::string> names = project_names();
  ASSERT_EQ(names.size(), 4u) << read_file(stderr_file("desktop"));
  EXPECT_EQ(names[0], "切换一：成功");
  EXPECT_EQ(names[1], "全屏：铺满 1280x800 屏幕 1280x800");
  EXPECT_EQ(names[2], "切换二：成功");
  EXPECT_THAT(names[3], ::testing::StartsWith("还原：已还原"));
  // Without its manager the window is back on the root window, where closing finds it.
  window_manager.reset();
  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace mirandel::e2e
