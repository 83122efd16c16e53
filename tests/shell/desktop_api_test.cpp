// The API core: result envelope, public form of the workspace, the start-up call, the
// method table and the timed-cache trimming.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/temp_dir.h"
#include "shell/desktop_api.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
using shell::DesktopApi;

namespace {

struct ApiFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json");
  DesktopApi api{std::make_shared<search::SearchCoordinator>(),
                 std::make_shared<search::HistoryStore>(50, dir / "history.json"),
                 std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"), store};
};

}  // namespace

TEST_F(ApiFixture, InitializeAnswersStartupData) {
  Json answer = api.initialize();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["message"], "软件初始化完成");
  EXPECT_EQ(answer["projects"], Json::array());
  EXPECT_EQ(answer["history"], Json::array());
  EXPECT_EQ(answer["favorites"], Json::array());
}

TEST_F(ApiFixture, InitializeAfterRestoreCarriesTheRestoreNote) {
  write_text(dir / "workspace.json", "{damaged");
  write_text(dir / "workspace.json.bak1", "also damaged");
  write_text(dir / "workspace.json.bak2", R"([{"id":"p","name":"Saved"}])");
  Json answer = api.initialize();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["message"], "检测到数据文件损坏，已自动从备份 .bak2 恢复（最近 3 份备份仍在数据目录中）");
  EXPECT_EQ(answer["projects"][0]["name"], "Saved");
}

TEST_F(ApiFixture, WorkspaceChangeShapesSuccessAndExpectedErrors) {
  Json ok = api._workspace_change([&] { return store->create_project(Json("P")); }, "done");
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["message"], "done");
  EXPECT_EQ(ok["projects"][0]["name"], "P");

  struct Case {
    std::function<Json()> operation;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> Json { throw ValidationError("坏输入"); }, "坏输入"},
      {[]() -> Json { throw ValidationError(""); }, "本地数据保存失败"},
      {[]() -> Json { throw IoError(""); }, "本地数据保存失败"},
      {[]() -> Json { throw IoError("磁盘已满"); }, "磁盘已满"},
  };
  for (const auto& c : cases) {
    Json answer = api._workspace_change(c.operation, "done");
    EXPECT_EQ(answer, Json({{"ok", false}, {"message", c.message}}));
  }
  // Other kinds are not the wrapper's business.
  EXPECT_THROW(api._workspace_change([]() -> Json { throw std::logic_error("bug"); }, "done"), std::logic_error);
}

TEST_F(ApiFixture, PublicFormStripsExtractionsAndQuotesWithoutTouchingTheStore) {
  std::string long_quote;
  for (int i = 0; i < 200; ++i) long_quote += "证";
  Json doc = Json::parse(R"([{"id":"p","name":"P","courses":[{"id":"c","files":[
      {"id":"f","name":"a.pdf","extraction":{"sections":[]}}]}],
      "research_tasks":[{"id":"t"}, "junk"],
      "evidence":[{"id":"e","quote":"Q"},{"id":"e2"}, 3]}])");
  doc[0]["evidence"][0]["quote"] = long_quote;
  store->_write(doc);

  Json pub = api._public_projects();
  const Json& project = pub[0];
  EXPECT_FALSE(project["courses"][0]["files"][0].contains("extraction"));
  EXPECT_EQ(project["courses"][0]["files"][0]["name"], "a.pdf");
  EXPECT_EQ(project["research_tasks"], Json::parse(R"([{"id":"t"}])"));
  ASSERT_EQ(project["evidence"].size(), 2u);
  EXPECT_FALSE(project["evidence"][0].contains("quote"));
  EXPECT_EQ(project["evidence"][0]["quote_preview"], long_quote.substr(0, 180 * 3));
  EXPECT_EQ(project["evidence"][1]["quote_preview"], "");

  Json stored = store->get_all();
  EXPECT_TRUE(stored[0]["courses"][0]["files"][0].contains("extraction"));
  EXPECT_EQ(stored[0]["evidence"][0]["quote"], long_quote);
}

TEST_F(ApiFixture, ProjectMethodsAnswerWithTheirMessages) {
  struct Step {
    std::string method;
    std::function<Json()> args;
    bool ok;
    std::string message;
  };
  std::string project_id, course_id;
  auto pid = [&] { return Json(project_id); };
  const std::vector<Step> steps = {
      {"create_project", [] { return Json::array({"P"}); }, true, "项目已创建"},
      {"create_project", [] { return Json::array({"p"}); }, false, "已存在同名项目"},
      {"create_project", [] { return Json::array(); }, false, "请输入项目名称"},
      {"rename_project", [&] { return Json::array({pid(), "Q"}); }, true, "项目名称已更新"},
      {"create_course", [&] { return Json::array({pid(), "C"}); }, true, "课程已创建"},
      {"rename_course", [&] { return Json::array({pid(), course_id, "D"}); }, true, "课程名称已更新"},
      {"delete_course", [&] { return Json::array({pid(), course_id}); }, true,
       "课程及其客户端记录已删除，电脑中的原始文件未删除"},
      {"delete_project", [&] { return Json::array({pid()}); }, true, "项目已从客户端删除，电脑中的原始文件未删除"},
      {"delete_project", [&] { return Json::array({pid()}); }, false, "找不到该项目，请刷新后重试"},
  };
  for (const auto& step : steps) {
    Json answer = api.call(step.method, step.args());
    EXPECT_EQ(answer["ok"], step.ok) << step.method;
    EXPECT_EQ(answer["message"], step.message) << step.method;
    EXPECT_EQ(answer.contains("projects"), step.ok) << step.method;
    if (step.method == "create_project" && step.ok) project_id = answer["projects"][0]["id"];
    if (step.method == "create_course") course_id = answer["projects"][0]["courses"][0]["id"];
  }
}

TEST_F(ApiFixture, MethodTableHoldsExactlyTheExposedNamesInOrder) {
  auto names = DesktopApi::exposed_method_names();
  ASSERT_EQ(names.size(), 122u);
  EXPECT_EQ(names.front(), "initialize");
  EXPECT_EQ(names[1], "search");
  EXPECT_EQ(names[34], "create_project");
  EXPECT_EQ(names.back(), "toggle_fullscreen");
  EXPECT_FALSE(DesktopApi::is_exposed("get_projects"));
  EXPECT_FALSE(DesktopApi::is_exposed("_public_projects"));
  EXPECT_THROW(api.call("get_projects", Json::array()), std::out_of_range);
  EXPECT_THROW(api.call("attach_main_window", Json::array()), std::out_of_range);
  EXPECT_EQ(api.call("get_projects", Json::array(), true)["ok"], true);
}

TEST_F(ApiFixture, EveryExposedMethodAnswersWithAnEnvelope) {
  // A method not built yet answers ok false with a message; none may crash on no arguments.
  for (const auto& name : DesktopApi::exposed_method_names()) {
    Json answer;
    try {
      answer = api.call(name, Json::array());
    } catch (const Error&) {
      continue;  // a method may refuse missing arguments with its own error kind
    }
    ASSERT_TRUE(answer.is_object()) << name;
    EXPECT_TRUE(answer.contains("ok")) << name;
    if (answer["ok"] == false) EXPECT_TRUE(answer["message"].is_string()) << name;
  }
}

TEST(TrimTimedCache, DropsExpiredThenOldest) {
  shell::TimedCache cache;
  cache.push_back({"expired", {100.0, 1}});
  cache.push_back({"fresh", {999.0, 2}});
  DesktopApi::_trim_timed_cache(cache, 1000.0, 900, 12);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].first, "fresh");

  shell::TimedCache full;
  for (int i = 0; i < 13; ++i) full.push_back({"k" + std::to_string(i), {500.0, i}});
  DesktopApi::_trim_timed_cache(full, 500.0, 900, 12);
  ASSERT_EQ(full.size(), 12u);
  EXPECT_EQ(full[0].first, "k1");  // equal times: the first stored goes first

  shell::TimedCache mixed = {{"new", {30.0, 0}}, {"old", {10.0, 0}}, {"mid", {20.0, 0}}};
  DesktopApi::_trim_timed_cache(mixed, 40.0, 900, 1);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].first, "new");
}
