// The portal search through the real hidden GTK window: a fake portal site on 127.0.0.1,
// served in the variants the search must handle, and a fake Crossref that finds nothing.
// Runs in the end-to-end binary, whose main() provides the Xvfb display.
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.h"

namespace mirandel::e2e {
namespace {

// The explore page, one variant per load in the order given; a load past the list gets the
// plain variant. "login" sends the window to the site's sign-in page, "unreachable" to an
// address where nothing listens.
class FakePortalSite {
 public:
  explicit FakePortalSite(std::vector<std::string> loads) : loads_(loads.begin(), loads.end()) {
    const std::string page = read_file(fs::path(MIRANDEL_E2E_PAGES) / "portal_site.html");
    server_.Get("/explore", [this, page](const httplib::Request&, httplib::Response& response) {
      std::string variant = next();
      if (variant == "login") return response.set_redirect("/login?next=%2Fexplore");
      if (variant == "unreachable") {
        return response.set_redirect("http://127.0.0.1:" + std::to_string(closed_port_) + "/explore");
      }
      std::string text = page;
      text.replace(text.find("__VARIANT__"), 11, variant);
      response.set_content(text, "text/html; charset=utf-8");
    });
    server_.Get("/login", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><meta charset=utf-8><title>登录</title><p>请登录</p>",
                           "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A port that was free a moment ago and now has no listener (low ports are refused by
    // the engine before it tries, which is another failure).
    closed_port_ = free_port();
  }
  ~FakePortalSite() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::string next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loads_.empty()) return "plain";
    std::string variant = loads_.front();
    loads_.pop_front();
    return variant;
  }

  std::mutex mutex_;
  std::deque<std::string> loads_;
  httplib::Server server_;
  int port_ = 0;
  int closed_port_ = 0;
  std::thread thread_;
};

// A Crossref that answers every search with no records.
class EmptyCrossref {
 public:
  EmptyCrossref() {
    server_.Get("/works", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"status":"ok","message":{"items":[]}})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~EmptyCrossref() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::vector<std::string> column(const Json& results, const char* key) {
  std::vector<std::string> values;
  for (const Json& record : results) values.push_back(record.value(key, ""));
  return values;
}

TEST_F(DesktopTest, PortalSearchDrivesTheHiddenWindowThroughEveryVariant) {
  FakePortalSite site({"framework", "plain", "framework", "plain", "plain", "framework", "framework hostile",
                       "plain hostile", "login", "unreachable"});
  EmptyCrossref crossref;
  auto program = start_desktop(root_with_page("portal_search"), "desktop", true,
                               {{"MIRANDEL_KORVANE_URL", site.url()}, {"MIRANDEL_CROSSREF_URL", crossref.url()}});
  // Ten searches of a few seconds each; a broken wait would run out its budgets.
  ASSERT_TRUE(wait_for_served("initialize", 2, *program, 150.0)) << read_file(stderr_file("desktop"));

  std::vector<Json> answers;
  for (const Json& line : trace()) {
    if (line.value("method", "") == "search" && line.contains("answer")) answers.push_back(line["answer"]);
  }
  ASSERT_EQ(answers.size(), 10u);

  const std::string article = "https://" + site.host() + "/articles/";
  // Newest first; only links to the portal's own articles are kept. A page that redefines
  // what page scripts call changes nothing: the reading scripts run in a world of their own.
  const std::pair<size_t, std::string> full_lists[] = {
      {0, "图神经网络"}, {1, "知识图谱"}, {6, "对抗网络"}, {7, "强化学习"}};
  for (const auto& [i, keyword] : full_lists) {
    SCOPED_TRACE(keyword);
    const Json& answer = answers[i];
    ASSERT_EQ(answer["ok"], true) << dump_compact(answer);
    EXPECT_EQ(answer["source"], "korvane");
    EXPECT_EQ(answer["message"], "Korvane 找到 3 篇相关论文");
    EXPECT_EQ(column(answer["results"], "year"), (std::vector<std::string>{"2024", "2021", "2019"}));
    EXPECT_EQ(column(answer["results"], "detail_url"),
              (std::vector<std::string>{"", article + "103", article + "101"}));
    EXPECT_EQ(column(answer["results"], "journal"), std::vector<std::string>(3, "测试学报"));
    EXPECT_EQ(answer["results"][0]["authors"], "张三 李四");
    // The expand and collapse labels go; a genuine last word that ends the same way stays.
    EXPECT_EQ(column(answer["results"], "abstract"),
              (std::vector<std::string>{"我们提出一种新方法，研究正在展开", "一个公开基准。",
                                        "本文综述了" + keyword + "的进展 …"}));
  }

  EXPECT_EQ(answers[2]["ok"], true) << dump_compact(answers[2]);
  EXPECT_EQ(answers[2]["source"], "korvane");
  EXPECT_EQ(answers[2]["message"], "Crossref 无结果，已自动切换至 Korvane，找到 3 篇论文");

  EXPECT_EQ(answers[3]["ok"], true) << dump_compact(answers[3]);
  EXPECT_EQ(answers[3]["results"], Json::array());

  // Cards without a data-title still settle, by their visible titles.
  EXPECT_EQ(answers[4]["ok"], true) << dump_compact(answers[4]);
  EXPECT_EQ(column(answers[4]["results"], "title"), std::vector<std::string>{"单篇无标题 新方法"});
  EXPECT_EQ(answers[5]["ok"], true) << dump_compact(answers[5]);
  EXPECT_EQ(column(answers[5]["results"], "year"), (std::vector<std::string>{"2024", "2021", "2019"}));

  EXPECT_EQ(answers[8]["ok"], false);
  EXPECT_EQ(answers[8]["kind"], "login");
  EXPECT_EQ(answers[8]["message"],
            "Korvane 当前要求先登录。请在已弹出的登录窗口中完成登录，登录成功后回到本软件重新搜索。");
  EXPECT_EQ(answers[9]["ok"], false);
  EXPECT_EQ(answers[9]["kind"], "network");
  EXPECT_EQ(answers[9]["message"], "无法连接 Korvane，请检查网络");

  // The sign-in request showed the portal window, where the user would sign in; closing it
  // only hides it.
  EXPECT_TRUE(close_window("Korvane 备用检索", program->pid(), 5.0)) << "the portal window is not shown";
  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace mirandel::e2e
