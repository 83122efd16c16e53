// The in-app browser service on a fake panel whose UI thread is a queue the test turns: which
// addresses open, what each answer says, and that the last open or close wins however the
// posted work interleaves with the calls.
#include "api/app_browser_service.h"

#include <gtest/gtest.h>

#include <deque>

using namespace mirandel;
using api::AppBrowserService;

namespace {

const char* const HOME = "https://www.baidu.com/";

// A main window that only records what is pushed into its page.
class PageRecorder : public api::WebWindow {
 public:
  void load_url(const std::string&) override {}
  std::string current_url() override { return ""; }
  Json evaluate_script(const std::string&, double) override { return nullptr; }
  void run_script(const std::string&) override {}
  void push(const std::string& name, const Json&) override { pushes.push_back(name); }
  void show() override {}
  void hide() override {}
  void set_title(const std::string&) override {}
  void toggle_fullscreen() override {}
  void on_loaded(std::function<void()>) override {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string&, const std::vector<api::FileFilter>&,
                                                           bool) override {
    return std::nullopt;
  }
  std::optional<std::string> save_file_dialog(const std::string&, const std::string&,
                                              const std::vector<api::FileFilter>&) override {
    return std::nullopt;
  }

  std::vector<std::string> pushes;
};

// Posted work waits in a queue until the test runs it, as on a busy UI thread.
class FakePanel : public api::BrowserPanel {
 public:
  bool post(std::function<void()> work) override {
    if (!accepts_work) return false;
    queue.push_back(std::move(work));
    return true;
  }
  void show(const std::string& url) override { actions.push_back("show " + url); }
  void back() override { actions.push_back("back"); }
  void forward() override { actions.push_back("forward"); }
  void reload() override { actions.push_back("reload"); }
  void release_and_hide() override { actions.push_back("release"); }
  void on_close_requested(std::function<void()> handler) override { close_button = std::move(handler); }

  void run_posted() {
    while (!queue.empty()) {
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }

  bool accepts_work = true;
  std::deque<std::function<void()>> queue;
  std::vector<std::string> actions;
  std::function<void()> close_button;
};

struct BrowserServiceFixture : ::testing::Test {
  BrowserServiceFixture() {
    slot->attach(page);
    service.attach_panel(panel);
  }

  // Opens `url` and lets the panel's thread do the docking.
  void dock(const std::string& url) {
    ASSERT_EQ(service.open_in_app_browser(url)["ok"], true);
    panel->run_posted();
  }

  std::shared_ptr<PageRecorder> page = std::make_shared<PageRecorder>();
  std::shared_ptr<api::WindowSlot> slot = std::make_shared<api::WindowSlot>();
  std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
  AppBrowserService service{slot, HOME};
};

TEST_F(BrowserServiceFixture, OpensOnlyPublicWebAddresses) {
  struct Case {
    const char* given;
    const char* opened;  // null: refused
  };
  const Case cases[] = {
      {"", HOME},
      {"  https://example.org/paper?id=1 \n", "https://example.org/paper?id=1"},
      {"HTTP://Example.org/", "HTTP://Example.org/"},
      {"file:///etc/passwd", nullptr},
      {"http://127.0.0.1:8080/", nullptr},
      {"http://192.168.1.5/", nullptr},
      {"https://user:secret@example.org/", nullptr},
      {"javascript:alert(1)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Json answer = service.open_in_app_browser(c.given, Json{{"x", 1}});
    if (!c.opened) {
      EXPECT_EQ(dump_compact(answer), R"({"ok":false,"message":"仅支持公开的 HTTP(S) 网页地址"})");
      continue;
    }
    Json expected = Json::object();
    expected["ok"] = true;
    expected["url"] = c.opened;
    expected["mode"] = "docked";
    expected["message"] = "已在论文研究页右侧打开";
    EXPECT_EQ(dump_compact(answer), dump_compact(expected));
    panel->run_posted();
    EXPECT_EQ(panel->actions.back(), std::string("show ") + c.opened);
  }
}

TEST(BrowserService, WithoutAPanelOrAMainWindowNothingDocks) {
  auto slot = std::make_shared<api::WindowSlot>();
  AppBrowserService service{slot, HOME};
  EXPECT_EQ(service.open_in_app_browser("https://example.org/")["message"],
            "内置浏览器尚未准备完成，请重启客户端后重试");

  // The headless driver: a main window, but no panel to dock.
  slot->attach(std::make_shared<PageRecorder>());
  EXPECT_EQ(dump_compact(service.open_in_app_browser("https://example.org/")),
            R"({"ok":false,"message":"内置浏览器初始化失败，请重启客户端后重试"})");
  EXPECT_FALSE(service.dock_for_login("https://example.org/login"));
  EXPECT_EQ(dump_compact(service.sync_app_browser(nullptr)), R"({"ok":false,"mode":"window"})");
  for (Json answer : {service.browser_back(), service.browser_forward(), service.browser_reload()}) {
    EXPECT_EQ(dump_compact(answer), R"({"ok":false,"message":"内置浏览器尚未准备完成"})");
  }
  EXPECT_EQ(dump_compact(service.close_app_browser()), R"({"ok":true,"message":"内置浏览器已关闭"})");
}

TEST_F(BrowserServiceFixture, APanelThatTakesNoWorkFailsToDock) {
  panel->accepts_work = false;
  EXPECT_EQ(service.open_in_app_browser("https://example.org/")["message"], "内置浏览器初始化失败，请重启客户端后重试");
}

TEST_F(BrowserServiceFixture, OpenFollowedByCloseNeverShowsThePanel) {
  ASSERT_EQ(service.open_in_app_browser("https://example.org/")["ok"], true);
  // The close comes before the panel's thread got to the docking.
  EXPECT_EQ(dump_compact(service.close_app_browser()), R"({"ok":true,"message":"内置浏览器已关闭"})");
  panel->run_posted();
  EXPECT_TRUE(panel->actions.empty());
  EXPECT_TRUE(page->pushes.empty()) << "a panel that never showed told the page it closed";
  EXPECT_EQ(service.sync_app_browser(nullptr)["ok"], false);
}

TEST_F(BrowserServiceFixture, OfTwoQuickOpensOnlyTheSecondIsLaidOut) {
  service.open_in_app_browser("https://first.example/");
  service.open_in_app_browser("https://second.example/");
  panel->run_posted();
  EXPECT_EQ(panel->actions, std::vector<std::string>{"show https://second.example/"});
  EXPECT_EQ(dump_compact(service.sync_app_browser(nullptr)), R"({"ok":true,"mode":"docked"})");
}

TEST_F(BrowserServiceFixture, ClosingADockedPanelReleasesItsPageAndTellsThePage) {
  dock("https://example.org/");
  EXPECT_EQ(dump_compact(service.close_app_browser()), R"({"ok":true,"message":"内置浏览器已关闭并释放当前网页"})");
  EXPECT_TRUE(page->pushes.empty()) << "the page heard of the close before the panel closed";
  panel->run_posted();
  EXPECT_EQ(panel->actions.back(), "release");
  EXPECT_EQ(page->pushes, std::vector<std::string>{"mirandel-browser-closed"});
  EXPECT_EQ(dump_compact(service.sync_app_browser(nullptr)), R"({"ok":false,"mode":"window"})");

  // Opened again, the same panel shows the new address.
  dock("https://example.org/next");
  EXPECT_EQ(panel->actions.back(), "show https://example.org/next");
  EXPECT_EQ(service.sync_app_browser(nullptr)["mode"], "docked");
}

TEST_F(BrowserServiceFixture, HistoryActionsAnswerAtOnceWithTheOpenedAddress) {
  struct Case {
    Json (AppBrowserService::*method)();
    const char* message;
    const char* action;
  };
  const Case cases[] = {
      {&AppBrowserService::browser_back, "已返回上一页", "back"},
      {&AppBrowserService::browser_forward, "已前进到下一页", "forward"},
      {&AppBrowserService::browser_reload, "已刷新当前页面", "reload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ((service.*c.method)()["message"], "内置浏览器尚未准备完成") << "before the panel was ever shown";
  }
  dock("https://example.org/a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Json expected = Json::object();
    expected["ok"] = true;
    expected["url"] = "https://example.org/a";
    expected["message"] = c.message;
    EXPECT_EQ(dump_compact((service.*c.method)()), dump_compact(expected));
    panel->run_posted();
    EXPECT_EQ(panel->actions.back(), c.action);
  }
  panel->accepts_work = false;
  EXPECT_EQ(dump_compact(service.browser_reload()), R"({"ok":false,"message":"内置浏览器当前页面还未准备完成"})");
}

TEST_F(BrowserServiceFixture, ListenersHearEveryCloseAlsoByThePanelsOwnButton) {
  int heard = 0;
  service.on_closed([&] { ++heard; });
  dock("https://example.org/");
  service.close_app_browser();
  EXPECT_EQ(heard, 1);

  dock("https://example.org/");
  ASSERT_TRUE(panel->close_button);
  panel->close_button();
  EXPECT_EQ(heard, 2);
  panel->run_posted();
  EXPECT_EQ(panel->actions.back(), "release");
  EXPECT_EQ(page->pushes.size(), 2u);
  EXPECT_EQ(service.sync_app_browser(nullptr)["ok"], false);
}

TEST_F(BrowserServiceFixture, LoginDockingMakesTheAddressCurrentAndLosesToALaterOpen) {
  EXPECT_TRUE(service.dock_for_login("https://publisher.example/login"));
  panel->run_posted();
  EXPECT_EQ(panel->actions.back(), "show https://publisher.example/login");
  EXPECT_EQ(service.browser_reload()["url"], "https://publisher.example/login");

  EXPECT_TRUE(service.dock_for_login("https://publisher.example/again"));
  service.open_in_app_browser("https://example.org/later");
  panel->run_posted();
  EXPECT_EQ(panel->actions.back(), "show https://example.org/later");
  EXPECT_EQ(panel->actions.size(), 3u) << "the superseded login docking was laid out";
}

TEST(BrowserPanelLayout, FirstDockingTakesAThirdOfTheWindowWithinItsLimits) {
  struct Case {
    int client;
    int current;
    bool showing;
    int width;
  };
  const Case cases[] = {
      {1200, 0, true, 432},     // 36 %
      {2600, 0, true, 820},     // the upper limit
      {1000, 0, true, 360},     // the lower limit of a first docking
      {900, 0, true, 340},      // what is left beside the page
      {0, 0, true, 340},        // no width yet
      {1600, 500, true, 576},   // shown again: recomputed
      {1600, 500, false, 500},  // the user's splitter width is kept
      {1000, 500, false, 380},  // ... unless the page would get less than its least width
      {800, 500, false, 340},   // ... and never below the panel's own least width
      {1600, 200, false, 340},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.client) + " " + std::to_string(c.current) + (c.showing ? " showing" : ""));
    EXPECT_EQ(api::panel_width(c.client, c.current, c.showing), c.width);
  }
}

TEST(BrowserPanelLayout, ZoomFollowsThePanelWidthWithinBounds) {
  EXPECT_DOUBLE_EQ(api::panel_zoom(432), 0.68);
  EXPECT_NEAR(api::panel_zoom(820), 0.732, 0.001);
  EXPECT_DOUBLE_EQ(api::panel_zoom(1120), 1.0);
  EXPECT_DOUBLE_EQ(api::panel_zoom(2000), 1.0);
}

TEST(BrowserPanelAddressBox, TypedTextBecomesAPublicWebAddressOrNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"example.org", "https://example.org"},
      {"  example.org/paper \t", "https://example.org/paper"},
      {"HTTP://example.org/", "HTTP://example.org/"},
      {"Https://example.org/", "Https://example.org/"},
      {"10.0.0.1", ""},
      {"192.168.1.5/admin", ""},
      {"http://127.0.0.1/", ""},
      {"localhost:8080", ""},
      // Another scheme is read as a host name over https, so it never reaches a local file.
      {"file:///etc/passwd", "https://file:///etc/passwd"},
      {"javascript:alert(1)", ""},
      {"", ""},
  };
  for (const auto& [typed, address] : cases) {
    EXPECT_EQ(api::typed_address(typed), address) << typed;
  }
}

}  // namespace
