// The API facade: the start-up call, the method table and calls by name.
#include "shell/desktop_api.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "shell/method_table.h"
#include "support/temp_dir.h"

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

TEST_F(ApiFixture, InitializeCarriesWhatTheStoresHold) {
  api.call("toggle_favorite", Json::array({Json{{"title", "Graph Search"}, {"journal", "J"}, {"year", "2024"}}}));
  search::HistoryStore(50, dir / "history.json").add("graphs");
  api.call("create_project", Json::array({"P"}));
  Json answer = api.initialize();
  EXPECT_EQ(answer["history"][0]["keyword"], "graphs");
  EXPECT_EQ(answer["favorites"][0]["title"], "Graph Search");
  EXPECT_EQ(answer["projects"][0]["name"], "P");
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
      {"rename_project",
       [&] {
         return Json::array({pid(), "Q"});
       },
       true, "项目名称已更新"},
      {"create_course",
       [&] {
         return Json::array({pid(), "C"});
       },
       true, "课程已创建"},
      {"rename_course",
       [&] {
         return Json::array({pid(), course_id, "D"});
       },
       true, "课程名称已更新"},
      {"delete_course",
       [&] {
         return Json::array({pid(), course_id});
       },
       true, "课程及其客户端记录已删除，电脑中的原始文件未删除"},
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
  // The page API as the page knows it, written out once: a name lost, added, renamed or
  // moved in the table shows up here.
  const std::vector<std::string> expected = {
      "initialize",
      "search",
      "ai_search",
      "get_history",
      "open_login",
      "open_in_app_browser",
      "sync_app_browser",
      "browser_back",
      "browser_forward",
      "browser_reload",
      "close_app_browser",
      "clear_history",
      "get_favorites",
      "toggle_favorite",
      "open_url",
      "ai_summary",
      "course_ai_chat",
      "course_ai_chat_stream",
      "cancel_course_chat",
      "get_course_chat",
      "get_course_chat_sources",
      "select_chat_attachments",
      "save_course_chat",
      "generate_ai_flashcard_drafts",
      "save_flashcard_drafts",
      "fetch_web_content",
      "add_web_clip",
      "paste_web_clip",
      "process_web_content",
      "ingest_document",
      "pick_document_for_ingest",
      "get_ai_settings",
      "save_ai_settings",
      "test_ai_settings",
      "create_project",
      "rename_project",
      "delete_project",
      "create_course",
      "start_ai_project_blueprint",
      "revise_ai_project_blueprint",
      "start_ai_project_execution",
      "get_ai_project_job",
      "cancel_ai_project_job",
      "get_ai_project_history",
      "delete_ai_project_history",
      "clear_ai_project_history",
      "rename_course",
      "delete_course",
      "create_research_task",
      "update_research_task",
      "delete_research_task",
      "get_research_context",
      "add_research_evidence",
      "delete_research_evidence",
      "add_course_files",
      "import_course_note_txt",
      "add_paper_to_workspace",
      "delete_course_file",
      "unlink_course_file",
      "parse_course_file",
      "classify_course_files",
      "create_folder",
      "rename_folder",
      "delete_folder",
      "move_file_to_folder",
      "delete_course_paper",
      "add_course_note",
      "update_course_note",
      "update_note_tags",
      "delete_course_note",
      "add_mind_map_node",
      "rename_mind_map_node",
      "move_mind_map_node",
      "delete_mind_map_node",
      "bootstrap_mind_map",
      "classify_course_knowledge",
      "apply_course_classification",
      "generate_detailed_mind_map",
      "save_mind_map_image",
      "open_local_file",
      "open_local_folder",
      "export_all_data",
      "import_all_data",
      "search_all",
      "fetch_paper_fulltext",
      "cancel_search",
      "check_oa_status",
      "open_paper_source",
      "pick_and_attach_paper_file",
      "dismiss_paper_access_item",
      "clear_paper_access_queue",
      "open_reader_login",
      "close_reader_login",
      "clear_all_data",
      "get_app_info",
      "check_update",
      "export_diagnostics",
      "add_flashcard",
      "delete_flashcard",
      "review_flashcard",
      "generate_flashcards",
      "add_task",
      "toggle_task",
      "delete_task",
      "add_term",
      "delete_term",
      "set_reading_status",
      "lookup_dois",
      "generate_literature_review",
      "compare_papers",
      "save_research_session",
      "get_research_sessions",
      "load_research_session",
      "delete_research_session",
      "get_paper_relations",
      "save_research_alert",
      "get_research_alerts",
      "delete_research_alert",
      "import_sample_data",
      "open_data_folder",
      "export_weekly_report",
      "toggle_fullscreen",
  };
  EXPECT_EQ(DesktopApi::exposed_method_names(), expected);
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
    if (answer["ok"] == false) {
      EXPECT_TRUE(answer["message"].is_string()) << name;
    }
  }
}

TEST(MethodTable, RefusesADuplicatedNameOrAMemberBoundTwice) {
  using shell::bind;
  using shell::not_provided;
  static_assert(shell::entries_are_distinct(std::array{not_provided("a"), not_provided("b")}));
  static_assert(!shell::entries_are_distinct(std::array{not_provided("a"), not_provided("a")}));
  static_assert(!shell::entries_are_distinct(
      std::array{bind<&api::NotesService::add_course_note>("a"), bind<&api::NotesService::add_course_note>("b")}));
  static_assert(shell::entries_are_distinct(
      std::array{bind<&api::NotesService::add_course_note>("a"), bind<&api::NotesService::delete_course_note>("b")}));
}

TEST_F(ApiFixture, TheTablePassesMissingArgumentsAsNullAndIgnoresExtraOnes) {
  std::string project = api.call("create_project", Json::array({"P", "extra", 3}))["projects"][0]["id"];
  // add_course_note takes six arguments; the page may pass the first four only.
  std::string course = api.call("create_course", Json::array({project, "C"}))["projects"][0]["courses"][0]["id"];
  Json note = api.call("add_course_note", Json::array({project, course, "标题", "正文"}));
  EXPECT_EQ(note["message"], "笔记已保存到当前课程");
  EXPECT_EQ(note["projects"][0]["courses"][0]["notes"][0]["type"], "manual");
  // Arguments that are not an array count as none.
  EXPECT_EQ(api.call("create_project", Json::object())["message"], "请输入项目名称");
}
