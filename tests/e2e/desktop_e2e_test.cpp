// End-to-end tests of the desktop program: the real binary under Xvfb with a throw-away data
// folder, driven by test pages through the real bridge, closed through X11 like a user would.
// Each test runs in its own Xvfb: main() re-runs this program under `xvfb-run -a`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/json.h"
#include "desktop_fixture.h"
#include "support/temp_dir.h"

namespace mirandel::e2e {
namespace {

namespace fs = std::filesystem;

const char* const ALREADY_RUNNING = "客户端已经在运行，请先使用现有窗口。";
const char* const PAGE_MISSING = "程序文件不完整：找不到 web/index.html";
const char* const LOOP_FAILED = "软件无法启动 macOS 图形界面，请重新打开应用或查看运行日志。";
const char* const LOCK_UNAVAILABLE = "无法锁定数据目录，请检查权限后重试";
const char* const CALL_TOO_LARGE = "请求内容过大或层级过深";

TEST_F(DesktopTest, PageCallsReachTheApiAndClosingEndsTheProcess) {
  auto program = start_desktop(root_with_page("calls"), "desktop");
  ASSERT_TRUE(wait_for_served("initialize", 2, *program)) << read_file(stderr_file("desktop"));

  std::vector<Json> lines = trace();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["method"], "initialize");
  EXPECT_EQ(lines[0]["answer"]["ok"], true);
  EXPECT_EQ(lines[0]["answer"]["message"], "软件初始化完成");
  EXPECT_EQ(lines[0]["answer"]["projects"], Json::array());
  EXPECT_EQ(lines[1]["method"], "create_project");
  EXPECT_EQ(lines[1]["answer"]["ok"], true);
  EXPECT_EQ(lines[1]["answer"]["message"], "项目已创建");
  EXPECT_EQ(lines[1]["answer"]["projects"][0]["name"], "端到端项目");

  bool refused = false;
  for (const Json& line : lines) refused |= line["method"] == "get_projects" && line.contains("refused");
  EXPECT_TRUE(refused) << "a name outside the exposed list was not refused";

  // The page reports its own checks as project names; the concurrent calls land in any order.
  EXPECT_THAT(project_names(),
              ::testing::UnorderedElementsAre("端到端项目", "拒绝：未知的方法：get_projects", "并发一", "并发二",
                                              "并发三", "并发四", "并发五", "并发：一致", "模块：已加载"));

  close_and_expect_exit(*program);
}

// The shipped page, built from web/ and served by the program's own scheme, starts through
// the bridge; a person typing a project name into it creates the project.
TEST_F(DesktopTest, ShippedPageStartsAndCreatesAProjectFromTheKeyboard) {
  auto program = start_desktop(MIRANDEL_BUILD_ROOT, "desktop");
  ASSERT_TRUE(wait_for_served("initialize", 1, *program)) << read_file(stderr_file("desktop"));
  EXPECT_EQ(trace()[0]["answer"]["ok"], true);
  // The page focuses the name field once it has drawn the empty workspace.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(type_into_window("Mirandel", program->pid(), "smoke project\n"));
  ASSERT_TRUE(wait_for_served("create_project", 1, *program)) << read_file(stderr_file("desktop"));
  EXPECT_THAT(project_names(), ::testing::ElementsAre("smoke project"));
  close_and_expect_exit(*program);
}

// A loopback site whose page tries every way to reach the bridge, then reports to the site
// that it ran and how each attempt ended.
class RemoteSite {
 public:
  RemoteSite() {
    server_.Get("/remote.html", [this](const httplib::Request& request, httplib::Response& response) {
      record("served " + request.get_param_value("via"));
      std::string page = read_file(fs::path(MIRANDEL_E2E_PAGES) / "remote.html");
      page.replace(page.find("__REPORT__"), 10, "");
      response.set_content(page, "text/html; charset=utf-8");
    });
    server_.Get("/ran", [this](const httplib::Request& request, httplib::Response& response) {
      record("ran " + request.get_param_value("via") + ": " + request.get_param_value("outcomes"));
      response.set_content("", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RemoteSite() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(DesktopTest, RemotePagesCannotReachTheBridge) {
  RemoteSite site;
  // The remote page again, as a file that reports to the site.
  std::string file_page = read_file(fs::path(MIRANDEL_E2E_PAGES) / "remote.html");
  file_page.replace(file_page.find("__REPORT__"), 10, site.url());
  fs::path file_copy = temp_ / "remote.html";
  testing::write_text(file_copy, file_page);
  auto program = start_desktop(root_with_page("remote_attempts", {{"__REMOTE__", site.url()},
                                                                  {"__FILE_PAGE__", "file://" + file_copy.string()}}),
                               "desktop");
  // The second call comes after the page tried an iframe, a new window, a link and a
  // navigation; it is made only if the view is still on our page.
  ASSERT_TRUE(wait_for_served("initialize", 2, *program)) << read_file(stderr_file("desktop"));
  // Attempts of a remote page that did load somewhere would have arrived by now.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  for (const Json& line : trace()) {
    EXPECT_FALSE(line.contains("answer") && line["method"] != "initialize") << "served: " << dump_compact(line);
  }
  for (const std::string& name : project_names()) ADD_FAILURE() << "remote page created project " << name;
  // Every way was refused before the remote page loaded, so no script of it ran within reach
  // of the bridge (one that ran would have reported here how its attempts ended).
  EXPECT_THAT(site.events(), ::testing::IsEmpty());

  close_and_expect_exit(*program);
}

// The bridge refuses, before anything copies or prints it, a message that is not a call, one
// too large and one nested too deeply; the program goes on serving.
TEST_F(DesktopTest, BridgeRefusesMalformedOversizedAndTooDeepMessages) {
  auto program = start_desktop(root_with_page("refusals"), "desktop");
  ASSERT_TRUE(wait_for_served("initialize", 2, *program)) << read_file(stderr_file("desktop"));
  EXPECT_THAT(project_names(), ::testing::UnorderedElementsAre(
                                   "格式：调用格式不正确", std::string("过大：") + CALL_TOO_LARGE,
                                   std::string("过深：") + CALL_TOO_LARGE, std::string("极深：") + CALL_TOO_LARGE));
  size_t refused = 0;
  for (const Json& line : trace()) {
    EXPECT_FALSE(line.contains("answer") && line["method"] != "initialize" && line["method"] != "create_project")
        << dump_compact(line);
    if (!line.contains("refused")) continue;
    ++refused;
    EXPECT_LT(dump_compact(line).size(), 1024u) << "the trace copied a refused message";
  }
  EXPECT_EQ(refused, 4u);
  close_and_expect_exit(*program);
}

// A data folder whose lock cannot be taken is not worked on: the user is told why, in a box
// on a display (closed here as a user would) or on standard error, and the program ends with 1.
TEST_F(DesktopTest, FolderThatCannotBeLockedEndsWithCodeOne) {
  fs::create_directories(data_folder() / "instance.lock");
  fs::path page_root = root_with_page("calls");
  for (bool with_display : {true, false}) {
    SCOPED_TRACE(with_display ? "with display" : "without display");
    std::string name = with_display ? "lock-box" : "lock-stderr";
    auto program = start_desktop(page_root, name, with_display);
    if (with_display) {
      EXPECT_TRUE(close_window("Mirandel", program->pid())) << "no error box";
    }
    EXPECT_EQ(program->wait_exit(START_TIMEOUT), 1);
    if (!with_display) {
      EXPECT_NE(read_file(stderr_file(name)).find(LOCK_UNAVAILABLE), std::string::npos);
    }
  }
  EXPECT_TRUE(trace().empty()) << "no page may have run";
  EXPECT_FALSE(fs::exists(data_folder() / "workspace.json"));
}

// A start that cannot open the main window tells the user why and ends with code 1: in a box
// on a display (closed here as a user would), else in a line on standard error.
TEST_F(DesktopTest, StartsThatCannotOpenTheWindowEndWithCodeOne) {
  struct Case {
    const char* name;
    bool page_present;
    bool with_display;
    const char* message;  // expected on standard error; null: shown in a box
  };
  const Case cases[] = {
      {"missing-page-box", false, true, nullptr},
      {"missing-page-stderr", false, false, PAGE_MISSING},
      {"no-display", true, false, LOOP_FAILED},
  };
  fs::path empty_root = temp_ / "empty";
  fs::create_directories(empty_root);
  fs::path page_root = root_with_page("calls");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = start_desktop(c.page_present ? page_root : empty_root, c.name, c.with_display);
    if (!c.message) {
      EXPECT_TRUE(close_window("Mirandel", program->pid())) << "no error box";
    }
    EXPECT_EQ(program->wait_exit(START_TIMEOUT), 1);
    if (c.message) {
      EXPECT_NE(read_file(stderr_file(c.name)).find(c.message), std::string::npos);
    }
  }
  EXPECT_TRUE(trace().empty()) << "no page may have run";
}

TEST_F(DesktopTest, SecondInstanceOnTheSameDataFolderEndsAtOnce) {
  auto first = start_desktop(root_with_page("calls"), "first");
  ASSERT_TRUE(wait_for_served("initialize", 2, *first)) << read_file(stderr_file("first"));
  size_t trace_lines = trace().size();

  for (bool with_display : {true, false}) {
    SCOPED_TRACE(with_display ? "with display" : "without display");
    std::string name = with_display ? "second-box" : "second-stderr";
    auto second = start_desktop(root_with_page("calls"), name, with_display);
    if (with_display) {
      EXPECT_TRUE(close_window("Mirandel", second->pid())) << "no information box";
    }
    EXPECT_EQ(second->wait_exit(START_TIMEOUT), 0);
    if (!with_display) {
      EXPECT_NE(read_file(stderr_file(name)).find(ALREADY_RUNNING), std::string::npos);
    }
  }
  EXPECT_EQ(trace().size(), trace_lines) << "a second instance served calls";
  EXPECT_TRUE(first->running());
  close_and_expect_exit(*first);
}

}  // namespace
}  // namespace mirandel::e2e

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
  if (!listing && !std::getenv("MIRANDEL_E2E_XVFB")) {
    // A display of its own for every run, so tests neither share one nor need the user's.
    setenv("MIRANDEL_E2E_XVFB", "1", 1);
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "/proc/self/exe"};
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) args[4].assign(self, static_cast<size_t>(length));
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> exec_args;
    for (auto& arg : args) exec_args.push_back(arg.data());
    exec_args.push_back(nullptr);
    execvp("xvfb-run", exec_args.data());
    if (mirandel::e2e::in_ci()) {
      std::fprintf(stderr, "xvfb-run cannot be started, and CI=true: the end-to-end tests cannot run\n");
      return 1;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
