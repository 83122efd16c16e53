// The research session and alert service built alone on its store.
#include "api/research_sessions_service.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Every test starts from a fresh temporary folder, a store writing its JSON file there, and a
// service on that store, so nothing carries over. Tests drive the service alone and compare its
// JSON answers; the record a save returns becomes the expected value for later lists, loads and
// deletes. The members depend on their order: the folder must exist before the store takes a path
// in it, and the store before the service.
struct SessionApiFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<research::ResearchSessionStore> store =
      std::make_shared<research::ResearchSessionStore>(30, dir / "research_sessions.json");
  api::ResearchSessionsService api{store};
};

}  // namespace

TEST_F(SessionApiFixture, SessionsAreSavedLoadedAndDeleted) {
  Json saved = api.save_research_session({{"id", "s"}, {"query", "graphs"}});
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["message"], "研究会话已保存");
  EXPECT_EQ(saved["session"]["id"], "s");
  EXPECT_EQ(saved["sessions"], Json::array({saved["session"]}));
  EXPECT_EQ(api.get_research_sessions(), (Json{{"ok", true}, {"sessions", saved["sessions"]}}));

  // The spaces around the id are ignored, so this finds the session saved as "s".
  Json loaded = api.load_research_session(" s ");
  EXPECT_EQ(loaded, (Json{{"ok", true}, {"session", saved["session"]}, {"message", "研究会话已载入"}}));
  EXPECT_EQ(api.load_research_session("unknown"),
            (Json{{"ok", false}, {"session", nullptr}, {"message", "研究会话不存在"}}));
  EXPECT_EQ(api.load_research_session("")["ok"], false);

  // Deleting an id that is already gone reports removed as false in the next call.
  EXPECT_EQ(api.delete_research_session("s"), (Json{{"ok", true}, {"removed", true}, {"sessions", Json::array()}}));
  EXPECT_EQ(api.delete_research_session("s")["removed"], false);
}

TEST_F(SessionApiFixture, AlertsAreSavedListedAndDeleted) {
  Json saved =
      api.save_research_alert({{"query", "graphs"}, {"new_count", 3}, {"seen_keys", Json::array({"doi:10.1/a"})}});
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["message"], "检索提醒已保存");
  EXPECT_EQ(saved["alert"]["new_count"], 3);
  EXPECT_EQ(api.get_research_alerts(), (Json{{"ok", true}, {"alerts", Json::array({saved["alert"]})}}));
  // The alert was saved without an id, so the delete uses the one the answer brought back.
  Json removed = api.delete_research_alert(saved["alert"]["id"]);
  EXPECT_EQ(removed, (Json{{"ok", true}, {"removed", true}, {"alerts", Json::array()}}));
}

TEST_F(SessionApiFixture, FailuresAnswerWithTheirMessage) {
  struct Case {
    Json answer;
    std::string message;
  };
  // The four calls run while this array is built, before the loop looks at an answer.
  const Case cases[] = {
      {api.save_research_session("text"), "研究会话内容无效"},
      {api.save_research_session({{"query", " "}}), "研究会话缺少检索关键词"},
      {api.save_research_alert(Json::array()), "提醒内容无效"},
      {api.save_research_alert({{"title", "no query"}}), "提醒缺少检索关键词"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer["ok"], false);
    EXPECT_EQ(c.answer["message"], c.message);
  }
  EXPECT_EQ(api.save_research_alert({{"query", "q"}, {"new_count", "lots"}})["ok"], false);

  // A file-system failure reaches the page as a failed answer with the error's text.
  api.save_research_session({{"id", "s"}, {"query", "q"}});
  // A folder now holds the name of the temporary file, so the writes below fail.
  fs::create_directories(dir / "research_sessions.tmp");
  for (const Json& answer : {api.save_research_session({{"query", "q"}}), api.delete_research_session("s"),
                             api.save_research_alert({{"query", "q"}})}) {
    EXPECT_EQ(answer["ok"], false);
    EXPECT_FALSE(answer["message"].get<std::string>().empty());
  }
}
