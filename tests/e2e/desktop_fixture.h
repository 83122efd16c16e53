#pragma once
// The desktop program under test: a throw-away data folder and program root, the program
// started as a child with its call trace, and its windows reached through X11 as a user would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace mirandel::e2e {

namespace fs = std::filesystem;

// Start-up of a cold WebKit under Xvfb on a busy machine, with a wide margin.
constexpr double START_TIMEOUT = 60.0;
// The program ends at the latest 3 s after its main window closed.
constexpr double CLOSE_TIMEOUT = 6.0;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loopback port nothing listens on: bound once to learn a free number, then closed.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// In continuous integration a test that cannot run is a failure, never a quiet skip.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY")) return;
    if (in_ci()) FAIL() << "needs an X display (xvfb-run), and CI=true";
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }

  fs::path data_folder() const { return temp_ / "local" / "KorvaneDesktop"; }
  fs::path trace_file() const { return temp_ / "trace.jsonl"; }
  fs::path stderr_file(const std::string& name) const { return temp_ / (name + ".stderr"); }

  // A program root holding the test page `name` (NAME.html as web/index.html, its script
  // NAME.js as web/page.js, and NAME.module.js as web/module.js when there is one), with the
  // placeholders replaced.
  fs::path root_with_page(const std::string& name, const std::map<std::string, std::string>& values = {}) {
    fs::path root = temp_ / "程序 根目录";  // the page address needs percent-encoding
    for (const auto& [from, to] : {std::pair<std::string, std::string>{name + ".html", "index.html"},
                                   std::pair<std::string, std::string>{name + ".js", "page.js"},
                                   std::pair<std::string, std::string>{name + ".module.js", "module.js"}}) {
      if (!fs::exists(fs::path(MIRANDEL_E2E_PAGES) / from)) continue;
      std::string text = replaced(read_file(fs::path(MIRANDEL_E2E_PAGES) / from), values);
      testing::write_text(root / "web" / to, text);
    }
    return root;
  }

  static std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
  }

  // `settings`: further environment, such as the addresses of fake sites.
  std::unique_ptr<Child> start_desktop(const fs::path& root, const std::string& name, bool with_display = true,
                                       const std::map<std::string, std::string>& settings = {}) {
    ChildOptions options;
    options.argv = {MIRANDEL_DESKTOP_PATH};
    options.set_env = {
        {"LOCALAPPDATA", (temp_ / "local").string()},
        {"MIRANDEL_ROOT", root.string()},
        {"MIRANDEL_BRIDGE_TRACE", trace_file().string()},
        {"MIRANDEL_BACKEND_URL", "http://127.0.0.1:9"},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
        {"XDG_CACHE_HOME", (temp_ / "xdg" / "cache").string()},
        {"XDG_CONFIG_HOME", (temp_ / "xdg" / "config").string()},
        {"XDG_DATA_HOME", (temp_ / "xdg" / "data").string()},
    };
    for (const auto& [key, value] : settings) options.set_env[key] = value;
    if (!with_display) options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.stderr_file = stderr_file(name);
    return std::make_unique<Child>(options);
  }

  // Closes the window titled `title` of process `pid` as a user would; false when none shows up.
  bool close_window(const std::string& title, pid_t pid, double timeout = 20.0) {
    ChildOptions options;
    options.argv = {
        MIRANDEL_X11_WINDOW_PATH, "--pid", std::to_string(pid), "--timeout", std::to_string(timeout), "close", title};
    Child helper(options);
    return helper.wait_exit(timeout + 10.0) == 0;
  }

  bool type_into_window(const std::string& title, pid_t pid, const std::string& text) {
    ChildOptions options;
    options.argv = {MIRANDEL_X11_WINDOW_PATH, "--pid", std::to_string(pid), "--timeout", "20", "type", title, text};
    Child helper(options);
    return helper.wait_exit(40.0) == 0;
  }

  // The finished lines of the call trace (the program may be writing the next one).
  std::vector<Json> trace() const {
    std::vector<Json> lines;
    std::string text = read_file(trace_file());
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(Json::parse(text.substr(start, end - start)));
    }
    return lines;
  }

  size_t served(const std::string& method) const {
    size_t count = 0;
    for (const Json& line : trace()) count += line.value("method", "") == method && line.contains("answer");
    return count;
  }

  bool wait_for_served(const std::string& method, size_t count, Child& program, double timeout = START_TIMEOUT) {
    return wait_until(timeout, [&] { return served(method) >= count || !program.running(); }) &&
           served(method) >= count;
  }

  std::vector<std::string> project_names() const {
    std::vector<std::string> names;
    fs::path file = data_folder() / "workspace.json";
    if (!fs::exists(file)) return names;
    for (const Json& project : Json::parse(read_file(file))) names.push_back(project.value("name", ""));
    return names;
  }

  void close_and_expect_exit(Child& program) {
    ASSERT_TRUE(close_window("Mirandel", program.pid())) << "main window not found";
    EXPECT_EQ(program.wait_exit(CLOSE_TIMEOUT), 0) << "did not end in time after its window closed";
  }

  testing::TempDir temp_;
};

}  // namespace mirandel::e2e
