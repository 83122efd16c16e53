// The desktop program's hidden windows cost nothing until first used: once the page has
// started, the program has made no window but its main one and runs a single web process.
// Runs in the end-to-end binary, whose main() provides the Xvfb display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After the test framework: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/temp_dir.h"

namespace mirandel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr double START_TIMEOUT = 60.0;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string window_title(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

long window_pid(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    if (count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// Titles of the top-level X11 windows of process `pid`, mapped or not: a hidden window is
// realised (it exists on the display) from the moment it is made, though never shown.
std::vector<std::string> top_level_titles(pid_t pid) {
  std::vector<std::string> titles;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return titles;
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (window_pid(display, children[i]) != pid) continue;
      std::string title = window_title(display, children[i]);
      if (!title.empty()) titles.push_back(title);
    }
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return titles;
}

size_t web_processes_of(pid_t pid) {
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string stat = read_text(entry.path() / "stat");
    // "pid (comm) state ppid ...": the name may hold spaces, so parse from its closing bracket.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    count += parent == pid && stat.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0;
  }
  return count;
}

TEST(LazyHiddenWindows, NoneIsMadeAtStart) {
  if (!std::getenv("DISPLAY")) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "needs an X display (xvfb-run), and CI=true";
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  testing::TempDir temp;
  ChildOptions options;
  options.argv = {MIRANDEL_DESKTOP_PATH};
  options.set_env = {
      {"LOCALAPPDATA", (temp / "local").string()},
      {"MIRANDEL_ROOT", MIRANDEL_BUILD_ROOT},
      {"MIRANDEL_BRIDGE_TRACE", (temp / "trace.jsonl").string()},
      {"MIRANDEL_BACKEND_URL", "http://127.0.0.1:9"},
      {"GSETTINGS_BACKEND", "memory"},
      {"NO_AT_BRIDGE", "1"},
      {"XDG_CACHE_HOME", (temp / "xdg" / "cache").string()},
      {"XDG_CONFIG_HOME", (temp / "xdg" / "config").string()},
      {"XDG_DATA_HOME", (temp / "xdg" / "data").string()},
  };
  options.stderr_file = temp / "desktop.stderr";
  Child program(options);

  // The page's first call comes after start-up has run to the window loop.
  ASSERT_TRUE(wait_until(START_TIMEOUT, [&] {
    return read_text(temp / "trace.jsonl").find("\"method\":\"initialize\"") != std::string::npos || !program.running();
  }));
  ASSERT_TRUE(program.running()) << read_text(temp / "desktop.stderr");

  std::vector<std::string> titles = top_level_titles(program.pid());
  EXPECT_THAT(titles, ::testing::Contains("Mirandel"));
  EXPECT_THAT(titles, ::testing::Not(::testing::Contains("Korvane 备用检索")));
  EXPECT_THAT(titles, ::testing::Not(::testing::Contains("论文全文阅读器")));
  EXPECT_EQ(web_processes_of(program.pid()), 1u) << "only the main window's view should have a web process";
}

}  // namespace
}  // namespace mirandel::e2e
