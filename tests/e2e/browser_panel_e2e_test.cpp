// The docked browser in the real program under Xvfb: a test page opens a loopback site in the
// panel beside it, the page narrows, pages that lead to an address nobody allowed are stopped
// (by a redirect or by their own script), and closing, by the page or by the panel's own
// button, gives the page its width back and the close event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "desktop_fixture.h"

namespace mirandel::e2e {
namespace {

// A loopback server that records the paths asked of it; `pages` maps a path to its answer.
class RecordingSite {
 public:
  using Page = std::function<void(httplib::Response&)>;

  explicit RecordingSite(std::map<std::string, Page> pages = {}) {
    server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
      response.set_content("nothing here", "text/plain");
    });
    for (auto& [path, page] : pages) {
      server_.Get(path, [this, path, page](const httplib::Request&, httplib::Response& response) { page(response); });
    }
    server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(request.path);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingSite() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

httplib::Response& html(httplib::Response& response, const std::string& body) {
  response.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + body +
                           "</title></head><body style=\"background:#fff4d6\"><h1 style=\"font-size:64px\">" + body +
                           "</h1></body></html>",
                       "text/html; charset=utf-8");
  return response;
}

// The whole screen as a PNG, kept beside the build for a person to look at.
fs::path screenshot(const std::string& name) {
  fs::path folder = fs::path(MIRANDEL_BUILD_ROOT) / "e2e-screens";
  fs::create_directories(folder);
  fs::path file = folder / (name + ".png");
  ChildOptions options;
  options.argv = {"/usr/bin/import", "-window", "root", file.string()};
  Child shooter(options);
  EXPECT_EQ(shooter.wait_exit(30.0), 0) << "no screenshot (ImageMagick's import)";
  return file;
}

// Clicks the first mouse button at `x`, `y` in the window titled `title` of process `pid`.
bool click_in_window(const std::string& title, pid_t pid, int x, int y) {
  ChildOptions options;
  options.argv = {MIRANDEL_X11_WINDOW_PATH, "--pid",          std::to_string(pid), "--timeout", "20", "click", title,
                  std::to_string(x),        std::to_string(y)};
  Child helper(options);
  return helper.wait_exit(40.0) == 0;
}

TEST_F(DesktopTest, DockedBrowserNarrowsThePageRefusesPrivateAddressesAndCloses) {
  RecordingSite secret;
  RecordingSite site({
      {"/article.html", [](httplib::Response& response) { html(response, "Docked article"); }},
      {"/redirect", [&](httplib::Response& response) { response.set_redirect(secret.origin() + "/secret"); }},
      {"/leave.html",
       [&](httplib::Response& response) {
         response.set_content("<!doctype html><title>leaving</title><h1>leaving</h1><script>location.href = \"" +
                                  secret.origin() + "/secret?by=script\";</script>",
                              "text/html; charset=utf-8");
       }},
  });
  auto program = start_desktop(root_with_page("browser_panel", {{"__SITE__", site.origin()}}), "desktop", true,
                               {{"MIRANDEL_TEST_LOOPBACK_ORIGINS", site.origin()}});
  auto reported = [&](const std::string& name) {
    auto names = project_names();
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  ASSERT_TRUE(wait_until(START_TIMEOUT, [&] { return reported("变窄：是") || reported("变窄：否"); }))
      << read_file(stderr_file("desktop"));
  EXPECT_TRUE(reported("打开：已在论文研究页右侧打开"));
  EXPECT_TRUE(reported("变窄：是")) << "the page kept its width with the panel open";
  ASSERT_TRUE(wait_until(20.0, [&] { return !site.paths().empty(); })) << "the panel loaded nothing";
  // Time for the panel to draw its page.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  screenshot("docked-browser");

  ASSERT_TRUE(wait_until(START_TIMEOUT, [&] { return reported("恢复：是") || reported("恢复：否"); }))
      << read_file(stderr_file("desktop"));
  EXPECT_THAT(site.paths(), ::testing::IsSupersetOf({"/article.html", "/redirect", "/leave.html"}));
  EXPECT_THAT(secret.paths(), ::testing::IsEmpty()) << "the panel reached an address nobody allowed";

  // The toolbar's close button, at the right end of the panel's top strip in the main window
  // (1100 pixels wide): the same close, the same event for the page.
  ASSERT_TRUE(wait_until(START_TIMEOUT, [&] { return reported("再次打开"); })) << read_file(stderr_file("desktop"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(click_in_window("Mirandel", program->pid(), 1100 - 7 - 20, 7 + 16));
  ASSERT_TRUE(wait_until(START_TIMEOUT, [&] {
    return reported("按钮关闭后：window") || reported("按钮关闭后：docked");
  })) << read_file(stderr_file("desktop"));
  EXPECT_THAT(project_names(),
              ::testing::UnorderedElementsAre("打开：已在论文研究页右侧打开", "变窄：是", "停靠：docked",
                                              "关闭：内置浏览器已关闭并释放当前网页", "事件：收到", "恢复：是",
                                              "再次打开", "按钮关闭：收到", "按钮关闭后：window"));
  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace mirandel::e2e
