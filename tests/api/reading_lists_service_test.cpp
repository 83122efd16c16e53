// The reading-list service built alone on its stores: history and favorites answers, and
// which addresses open_url and open_login hand to the default browser.
#include "api/reading_lists_service.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/reading_lists.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::block_writes;
using mirandel::testing::keywords;
using mirandel::testing::paper;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;
using mirandel::testing::titles;
using search::FavoritesStore;
using search::HistoryStore;
namespace fs = std::filesystem;

namespace {

// The service on its own stores, with a launcher that records what it would have opened.
struct ListsServiceFixture : ::testing::Test {
  // Declared before the paths and stores because they are built from it, and destroyed after them.
  TempDir dir;
  ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  fs::path history_path = dir / "history.json";
  fs::path favorites_path = dir / "favorites.json";
  std::shared_ptr<HistoryStore> history_store = std::make_shared<HistoryStore>(50, history_path);
  std::shared_ptr<FavoritesStore> favorites_store = std::make_shared<FavoritesStore>(500, favorites_path);
  std::vector<std::string> opened;
  // Read by the launcher at the moment of each call, so a test can switch it to false after the
  // service has been built.
  bool launcher_works = true;
  // Shares both stores with the fixture, so tests can prepare or inspect data behind the service's
  // back. The launcher notes the target before it answers, which means a failed launch is recorded
  // too.
  api::ReadingListsService api{history_store, favorites_store, [this](const std::string& target) {
                                 opened.push_back(target);
                                 return launcher_works;
                               }};
};

}  // namespace

TEST_F(ListsServiceFixture, HistoryMethodsAnswerTheEntries) {
  // Added through the store and not the service, so the answer below shows that the service reads
  // the shared store.
  history_store->add("graphs");
  Json got = api.get_history();
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(keywords(got["history"]), std::vector<std::string>{"graphs"});

  EXPECT_EQ(api.clear_history(), (Json{{"ok", true}, {"history", Json::array()}}));
  EXPECT_EQ(history_store->get_all(), Json::array());

  // Blocked after a successful clear, so the failure that follows comes from the write. That
  // answer has a message but no `history` key.
  block_writes(history_path);
  EXPECT_EQ(api.clear_history(), (Json{{"ok", false}, {"message", "无法清空历史记录，请检查文件权限"}}));
}

TEST_F(ListsServiceFixture, ToggleFavoriteBookmarksThenRemoves) {
  // The repeated spaces are collapsed in the saved title. The same uncollapsed record is passed
  // again below and must still match the saved entry, or the second toggle would add it twice
  // instead of removing it.
  Json p = paper("Graph   Neural  Networks");
  Json first = api.toggle_favorite(p);
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["saved"], true);
  EXPECT_EQ(first["message"], "已收藏论文");
  EXPECT_EQ(titles(first["favorites"]), std::vector<std::string>{"Graph Neural Networks"});

  Json second = api.toggle_favorite(p);
  EXPECT_EQ(second["saved"], false);
  EXPECT_EQ(second["message"], "已取消收藏");
  EXPECT_EQ(second["favorites"], Json::array());
  EXPECT_EQ(api.get_favorites(), (Json{{"ok", true}, {"favorites", Json::array()}}));
}

TEST_F(ListsServiceFixture, FavoriteMethodsRefuseBadInputAndReportWriteFailures) {
  EXPECT_EQ(api.toggle_favorite("a title")["message"], "收藏信息无效");
  EXPECT_EQ(api.set_reading_status(nullptr, "read", 10)["message"], "论文信息无效");
  EXPECT_EQ(api.toggle_favorite(paper(""))["message"], "无法保存收藏，请检查本机文件权限");

  Json p = paper("P", "https://doi.org/10.1/p");
  api.toggle_favorite(p);
  // The progress is given as text and is expected back as the text "40", not as a number.
  Json updated = api.set_reading_status(p, "read", "40");
  EXPECT_EQ(updated["ok"], true);
  EXPECT_EQ(updated["message"], "阅读状态已更新");
  EXPECT_EQ(updated["favorites"][0]["reading_progress"], "40");
  EXPECT_EQ(api.set_reading_status(p, "", nullptr)["message"], "该论文不在收藏中");

  // Comes last because the calls above need their writes to succeed. The paper is still a favorite
  // here, so the final toggle is a removal, and its failure uses the same words as a failed save.
  block_writes(favorites_path);
  EXPECT_EQ(api.set_reading_status(p, "deep", nullptr),
            (Json{{"ok", false}, {"message", "无法保存阅读状态，请检查本机文件权限"}}));
  EXPECT_EQ(api.toggle_favorite(p)["message"], "无法保存收藏，请检查本机文件权限");
}

TEST_F(ListsServiceFixture, OpenUrlPassesOnlySafeHttpsAddresses) {
  struct Case {
    std::string url;
    std::string opens;  // empty: refused
  };
  const Case cases[] = {
      {"https://doi.org/10.1000/xyz", "https://doi.org/10.1000/xyz"},
      {"  https://publisher.example.org/article?id=1  ", "https://publisher.example.org/article?id=1"},
      {"http://doi.org/10.1000/xyz", ""},
      {"https://localhost/admin", ""},
      {"https://127.0.0.1/", ""},
      {"https://2130706433/", ""},
      {"https://192.168.1.20/paper.pdf", ""},
      {"https://[::1]/", ""},
      {"https://printer.local/", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"-https://doi.org/10.1/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The record is shared by the cases, so without this an address opened earlier would make a
    // later refusal look like a launch.
    opened.clear();
    Json answer = api.open_url(c.url);
    if (!c.opens.empty()) {
      EXPECT_EQ(answer, (Json{{"ok", true}, {"message", "已在默认浏览器中打开"}}));
      EXPECT_EQ(opened, std::vector<std::string>{c.opens});
    } else {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"message", "该论文详情链接暂不可用"}}));
      EXPECT_TRUE(opened.empty());
    }
  }
  // Set after the loop, whose accepted cases need a working launcher. A valid address that cannot
  // be opened gets a different message from a refused one.
  launcher_works = false;
  EXPECT_EQ(api.open_url("https://doi.org/10.1000/xyz"), (Json{{"ok", false}, {"message", "无法打开默认浏览器"}}));
}

TEST_F(ListsServiceFixture, OpenLoginOpensTheConfiguredPortalsExplorePage) {
  struct Case {
    const char* setting;  // null: not set
    std::string opens;    // empty: refused with `message`
    std::string message;
  };
  const std::string opened_message = "已在系统浏览器打开 Korvane 官网";
  const Case cases[] = {
      {nullptr, "", "尚未设置 Korvane 门户地址，请在设置中填写"},
      {"https://www.korvane.com", "https://www.korvane.com/explore", opened_message},
      {"https://portal.example:8443/some/path/", "https://portal.example:8443/some/path/explore", opened_message},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/explore", opened_message},
      {"http://portal.example:8443/some/path", "", "Korvane 门户地址无效，请在设置中填写 https 地址"},
      {"not an address", "", "Korvane 门户地址无效，请在设置中填写 https 地址"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(not set)");
    // Optional because one case sets no variable. It is destroyed at the end of each pass, so a
    // setting does not reach the next case.
    std::optional<ScopedEnv> portal;
    if (c.setting) portal.emplace("MIRANDEL_KORVANE_URL", c.setting);
    opened.clear();
    // Success is derived from `opens`: a case that expects an address expects ok, and an empty one
    // expects a refusal.
    EXPECT_EQ(api.open_login(), (Json{{"ok", !c.opens.empty()}, {"message", c.message}}));
    EXPECT_EQ(opened, c.opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opens});
  }

  // A valid portal is needed here, or the call would be refused for its setting before the
  // launcher could fail.
  ScopedEnv portal("MIRANDEL_KORVANE_URL", "https://www.korvane.com");
  launcher_works = false;
  EXPECT_EQ(api.open_login(), (Json{{"ok", false}, {"message", "无法打开系统浏览器"}}));
}
