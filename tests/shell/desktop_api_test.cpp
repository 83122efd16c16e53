// The API facade: the start-up call, the method table and calls by name.
#include "shell/desktop_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/errors.h"
#include "core/ids.h"
#include "search/korvane_adapter.h"
#include "shell/method_table.h"
#include "support/plain_answer.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
using shell::DesktopApi;

namespace {

// Every outside address points at a loopback port nothing listens on.
const char* const CLOSED_PORT = "http://127.0.0.1:9";

// An API on a throw-away data folder (LOCALAPPDATA and HOME both point into it, so no
// collaborator created with its defaults reaches the real one), no network, and a fake
// default-program opener that records what it was asked to open.
struct ApiFixture : ::testing::Test {
  // The order of the members matters, as they are built from top to bottom and destroyed in
  // reverse. The folder must exist before the paths that use it, and the environment must be set
  // before the API and its collaborators are made.
  TempDir dir;
  mirandel::testing::ScopedEnv local_app_data{"LOCALAPPDATA", (dir / "local").string()};
  mirandel::testing::ScopedEnv home{"HOME", (dir / "home").string()};
  // The lambda runs at once to build the list. The settings are held through pointers in a member,
  // so they last as long as the fixture and not just while the lambda runs.
  std::vector<std::unique_ptr<mirandel::testing::ScopedEnv>> addresses = [] {
    std::vector<std::unique_ptr<mirandel::testing::ScopedEnv>> settings;
    for (const char* key :
         {"MIRANDEL_BACKEND_URL", "MIRANDEL_CROSSREF_URL", "MIRANDEL_OPENALEX_URL", "MIRANDEL_ARXIV_URL",
          "MIRANDEL_PUBMED_URL", "MIRANDEL_SEMANTICSCHOLAR_URL", "MIRANDEL_PUBMED_SITE_URL", "MIRANDEL_DOI_URL",
          "MIRANDEL_KORVANE_URL", "MIRANDEL_UNPAYWALL_URL", "MIRANDEL_GITHUB_API_URL", "MIRANDEL_BROWSER_HOME_URL"}) {
      settings.push_back(std::make_unique<mirandel::testing::ScopedEnv>(key, CLOSED_PORT));
    }
    return settings;
  }();
  // Shared with the opener inside the API, which captures its own copy of the pointer: the test
  // reads the same list the opener writes to, and neither depends on the other's lifetime.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  // Kept as a member of its own because further tests hand the same workspace to API objects they
  // build themselves.
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json");
  // Designated initializers must follow the order in which the fields are declared. No portal is
  // given here; the tests that need one build another API. The opener reports success without
  // starting anything.
  DesktopApi api{{.search = std::make_shared<search::SearchCoordinator>(),
                  .history = std::make_shared<search::HistoryStore>(50, dir / "history.json"),
                  .favorites = std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"),
                  .workspace = store,
                  .open = [opened = opened](const std::string& target) {
                    opened->push_back(target);
                    return true;
                  }}};
};

}  // namespace

TEST_F(ApiFixture, InitializeAnswersStartupData) {
  Json answer = mirandel::testing::plain(api.initialize());
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["message"], "软件初始化完成");
  EXPECT_EQ(answer["projects"], Json::array());
  EXPECT_EQ(answer["history"], Json::array());
  EXPECT_EQ(answer["favorites"], Json::array());
}

TEST_F(ApiFixture, InitializeCarriesWhatTheStoresHold) {
  api.call("toggle_favorite", Json::array({Json{{"title", "Graph Search"}, {"journal", "J"}, {"year", "2024"}}}));
  // Written through a second store object on the same file, after the API's own was made. The
  // keyword must still appear in the start-up answer, so the API's store has to pick up what is on
  // disk by then.
  search::HistoryStore(50, dir / "history.json").add("graphs");
  api.call("create_project", Json::array({"P"}));
  Json answer = mirandel::testing::plain(api.initialize());
  EXPECT_EQ(answer["history"][0]["keyword"], "graphs");
  EXPECT_EQ(answer["favorites"][0]["title"], "Graph Search");
  EXPECT_EQ(answer["projects"][0]["name"], "P");
}

TEST_F(ApiFixture, InitializeAfterRestoreCarriesTheRestoreNote) {
  // The fixture has already built its workspace store when these files are written, so the damage
  // is met on loading, not on construction. The file itself and the first backup are unreadable,
  // which leaves .bak2 as the first usable copy.
  write_text(dir / "workspace.json", "{damaged");
  write_text(dir / "workspace.json.bak1", "also damaged");
  write_text(dir / "workspace.json.bak2", R"([{"id":"p","name":"Saved"}])");
  Json answer = mirandel::testing::plain(api.initialize());
  EXPECT_EQ(answer["ok"], true);
  // The start-up message is replaced by the restore note, which names the backup used, while ok
  // stays true.
  EXPECT_EQ(answer["message"], "检测到数据文件损坏，已自动从备份 .bak2 恢复（最近 3 份备份仍在数据目录中）");
  EXPECT_EQ(answer["projects"][0]["name"], "Saved");
}

TEST_F(ApiFixture, ProjectMethodsAnswerWithTheirMessages) {
  struct Step {
    std::string method;
    // A function and not a value: the ids come out of earlier steps, so the arguments can be put
    // together no sooner than the step runs.
    std::function<Json()> args;
    bool ok;
    std::string message;
  };
  std::string project_id, course_id;
  // Captures by reference and thus gives the id held at the moment of the call, not the empty text
  // it has while the table is being built.
  auto pid = [&] { return Json(project_id); };
  // The steps share one workspace and depend on their order. Creating "p" fails because "P"
  // exists, so names are compared without regard to case; the second delete_project fails because
  // the first has removed the project.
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
    // The project list comes with a success and is left out of a refusal, so the page keeps what
    // it shows when a call is refused.
    EXPECT_EQ(answer.contains("projects"), step.ok) << step.method;
    // Just the successful create sets the id; the refused ones carry no projects to read it from.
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
  // Vectors compare element by element, so the order counts as well as the set of names.
  EXPECT_EQ(DesktopApi::exposed_method_names(), expected);
  EXPECT_FALSE(DesktopApi::is_exposed("get_projects"));
  EXPECT_FALSE(DesktopApi::is_exposed("_public_projects"));
  // A name outside the table raises out_of_range instead of giving an answer with ok false, for a
  // method that exists but is not exposed as well as for the window hook below.
  EXPECT_THROW(api.call("get_projects", Json::array()), std::out_of_range);
  EXPECT_THROW(api.call("attach_main_window", Json::array()), std::out_of_range);
  // The third argument lets a caller inside the program reach a method that the page cannot;
  // without it the same name threw above.
  EXPECT_EQ(api.call("get_projects", Json::array(), true)["ok"], true);
}

TEST_F(ApiFixture, EveryExposedMethodAnswersWithAnEnvelope) {
  // What each method answers when the page passes no arguments: every one answers (none may
  // throw), the unbuilt ones with the "not provided" answer.
  struct Expected {
    const char* method;
    bool ok;
    const char* message;  // null: the answer carries none
  };
  // The rows are looked up by name, so their order has no effect; the calls run in the order of
  // the method table. With no arguments, most methods stop at their first check, which is why so
  // many rows share a message about a missing project, course or text.
  const std::vector<Expected> built = {
      {"initialize", true, "软件初始化完成"},
      {"search", false, "请输入检索关键词"},
      {"ai_search", false, "请输入检索关键词"},
      {"get_history", true, nullptr},
      {"open_login", true, "已在系统浏览器打开 Korvane 官网"},
      // The home page setting points at a closed loopback port here.
      {"open_in_app_browser", false, "仅支持公开的 HTTP(S) 网页地址"},
      {"sync_app_browser", false, nullptr},
      {"browser_back", false, "内置浏览器尚未准备完成"},
      {"browser_forward", false, "内置浏览器尚未准备完成"},
      {"browser_reload", false, "内置浏览器尚未准备完成"},
      {"close_app_browser", true, "内置浏览器已关闭"},
      {"clear_history", true, nullptr},
      {"get_favorites", true, nullptr},
      {"toggle_favorite", false, "收藏信息无效"},
      {"open_url", false, "该论文详情链接暂不可用"},
      {"create_project", false, "请输入项目名称"},
      {"rename_project", false, "请输入项目名称"},
      {"delete_project", false, "找不到该项目，请刷新后重试"},
      {"create_course", false, "请输入课程名称"},
      {"rename_course", false, "请输入课程名称"},
      {"delete_course", false, "找不到该项目，请刷新后重试"},
      {"add_course_files", false, "主窗口尚未准备完成"},
      {"import_course_note_txt", false, "主窗口尚未准备完成"},
      {"course_ai_chat", false, "请输入想询问的问题"},
      {"course_ai_chat_stream", false, "请输入想询问的问题"},
      {"cancel_course_chat", false, "当前没有可停止的课程对话"},
      {"get_course_chat", false, "找不到该课程，请刷新后重试"},
      {"get_course_chat_sources", false, "找不到该课程，请刷新后重试"},
      {"select_chat_attachments", false, "主窗口尚未准备完成"},
      {"save_course_chat", false, "找不到该项目，请刷新后重试"},
      {"get_ai_settings", false, ai::BACKEND_UNREACHABLE_MESSAGE},
      {"save_ai_settings", false, "AI 配置信息无效"},
      {"test_ai_settings", false, ai::BACKEND_UNREACHABLE_MESSAGE},
      {"delete_course_file", false, "找不到该项目，请刷新后重试"},
      {"unlink_course_file", false, "找不到该项目，请刷新后重试"},
      {"create_folder", false, "找不到该项目，请刷新后重试"},
      {"rename_folder", false, "文件夹名称不能为空"},
      {"delete_folder", false, "找不到该项目，请刷新后重试"},
      {"move_file_to_folder", false, "找不到该项目，请刷新后重试"},
      {"parse_course_file", false, "找不到该课程文件，请刷新后重试"},
      {"classify_course_files", false, "找不到该课程"},
      {"add_course_note", false, "请输入笔记标题"},
      {"update_course_note", false, "请输入笔记标题"},
      {"update_note_tags", false, "找不到该项目，请刷新后重试"},
      {"delete_course_note", false, "找不到该项目，请刷新后重试"},
      {"add_mind_map_node", false, "请输入知识节点名称"},
      {"rename_mind_map_node", false, "请输入知识节点名称"},
      {"move_mind_map_node", false, "找不到该项目，请刷新后重试"},
      {"delete_mind_map_node", false, "找不到该项目，请刷新后重试"},
      {"bootstrap_mind_map", false, "找不到该项目，请刷新后重试"},
      {"cancel_search", false, "当前没有正在进行的检索"},
      {"add_flashcard", false, "请输入卡片正面（问题）"},
      {"delete_flashcard", false, "找不到该项目，请刷新后重试"},
      {"review_flashcard", false, "找不到该项目，请刷新后重试"},
      {"generate_flashcards", false, "找不到该项目，请刷新后重试"},
      {"add_task", false, "请输入任务名称"},
      {"toggle_task", false, "找不到该项目，请刷新后重试"},
      {"delete_task", false, "找不到该项目，请刷新后重试"},
      {"add_term", false, "请输入术语名称"},
      {"delete_term", false, "找不到该项目，请刷新后重试"},
      {"set_reading_status", false, "论文信息无效"},
      {"lookup_dois", true, "没有可解析的 DOI"},
      {"save_research_session", false, "研究会话内容无效"},
      {"get_research_sessions", true, nullptr},
      {"load_research_session", false, "研究会话不存在"},
      {"delete_research_session", true, nullptr},
      {"get_paper_relations", false, "论文信息无效"},
      {"save_research_alert", false, "提醒内容无效"},
      {"get_research_alerts", true, nullptr},
      {"delete_research_alert", true, nullptr},
      {"create_research_task", false, "请输入研究任务名称"},
      {"update_research_task", false, "找不到该项目，请刷新后重试"},
      {"delete_research_task", false, "找不到该项目，请刷新后重试"},
      {"get_research_context", false, "找不到该项目，请刷新后重试"},
      {"add_research_evidence", false, "请选择或输入要保存的证据原文"},
      {"delete_research_evidence", false, "找不到该项目，请刷新后重试"},
      {"add_paper_to_workspace", false, "论文信息无效"},
      {"delete_course_paper", false, "找不到该项目，请刷新后重试"},
      {"dismiss_paper_access_item", false, "找不到要移除的待补全文记录"},
      {"clear_paper_access_queue", false, "找不到该项目，请刷新后重试"},
      {"fetch_paper_fulltext", false, "论文链接无效或不受支持"},
      {"check_oa_status", false, nullptr},
      {"open_paper_source", false, "论文来源链接无效或不受支持"},
      {"open_reader_login", false, "内置阅读器尚未准备完成"},
      {"close_reader_login", true, "登录窗口已关闭"},
      {"pick_and_attach_paper_file", false, "主窗口尚未准备完成"},
      {"fetch_web_content", false, "请输入网址"},
      {"add_web_clip", false, "内容为空，无法添加"},
      {"paste_web_clip", false, "内容为空，无法添加"},
      {"process_web_content", false, "内容为空"},
      {"ingest_document", false, "文件不存在，请确认路径"},
      {"pick_document_for_ingest", false, "主窗口尚未准备完成"},
      {"get_ai_project_history", true, nullptr},
      {"delete_ai_project_history", false, "找不到该项目历史"},
      {"clear_ai_project_history", true, "项目历史已清空"},
      {"generate_ai_flashcard_drafts", false, "找不到该课程，请刷新后重试"},
      {"save_flashcard_drafts", false, "卡片草稿格式无效"},
      {"classify_course_knowledge", false, "找不到该课程"},
      {"apply_course_classification", false, "分类草案为空"},
      {"generate_detailed_mind_map", false, "找不到该课程"},
      {"save_mind_map_image", false, "主窗口尚未准备完成"},
      {"ai_summary", false, "论文信息无效"},
      {"generate_literature_review", false, "请先选择至少一篇论文"},
      {"compare_papers", false, "请先在研究篮中选择至少两篇论文"},
      {"start_ai_project_blueprint", false, "项目需求无效"},
      {"revise_ai_project_blueprint", false, "请提供当前草案和修改理由"},
      {"start_ai_project_execution", false, "项目草案无效，请重新生成"},
      {"get_ai_project_job", false, "找不到该 AI 项目任务"},
      {"cancel_ai_project_job", false, "找不到该 AI 项目任务"},
      {"get_app_info", true, nullptr},
      {"check_update", true, nullptr},
      {"export_diagnostics", false, "主窗口尚未准备完成"},
      {"export_all_data", false, "主窗口尚未准备完成"},
      {"import_all_data", false, "主窗口尚未准备完成"},
      {"clear_all_data", true, "所有本地数据已删除"},
      {"open_local_file", false, "原文件已移动或不存在"},
      {"open_local_folder", false, "文件夹已移动或不存在"},
      {"search_all", true, "请输入搜索内容"},
      // Every call before it failed, so the workspace is still empty.
      {"import_sample_data", true, "已导入示例课程：包含笔记、闪卡、任务、术语、论文与知识导图"},
      {"open_data_folder", true, "已打开数据文件夹"},
      {"export_weekly_report", true, "已打开文件"},
      {"toggle_fullscreen", false, "主窗口尚未准备完成"},
  };
  // Empty at present, so the rows of built must cover the exposed names by themselves. A name
  // listed here is held to the "not provided" answer instead.
  const std::set<std::string> not_built = {};
  std::set<std::string> covered = not_built;
  for (const Expected& e : built) covered.insert(e.method);
  const std::vector<std::string> names = DesktopApi::exposed_method_names();
  // Equality of the sets works in both directions: an exposed method without an expectation fails,
  // and so does an expectation whose method is no longer exposed.
  EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));

  // All calls go to one API and one data folder, so the effects of earlier methods are still there
  // for later ones. clear_all_data, for instance, runs before import_sample_data and finds nothing
  // to lose.
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    Json answer;
    // Caught here so that a method that throws is reported under its own name and the remaining
    // ones are still tried.
    try {
      answer = api.call(name, Json::array());
    } catch (const std::exception& error) {
      ADD_FAILURE() << "threw " << error.what();
      continue;
    }
    ASSERT_TRUE(answer.is_object()) << answer;
    if (not_built.count(name)) {
      EXPECT_EQ(answer, shell::not_available_answer(name));
      continue;
    }
    // The set comparison above has already matched the names, but it was an EXPECT and does not
    // stop the test, so the result is checked again before it is dereferenced.
    auto e = std::find_if(built.begin(), built.end(), [&](const Expected& x) { return x.method == name; });
    ASSERT_NE(e, built.end());
    EXPECT_EQ(answer["ok"], e->ok) << answer;
    // A null message is a claim of its own: the answer must have no message key at all, not merely
    // an empty text.
    if (e->message) {
      EXPECT_EQ(answer["message"], e->message) << answer;
    } else {
      EXPECT_FALSE(answer.contains("message")) << answer;
    }
  }
  // open_login went to the fake opener, on the configured portal host; then the data folder
  // (the workspace's) and today's weekly report.
  ASSERT_EQ(opened->size(), 3u);
  // The slash after the port makes sure the host and port are matched whole and that a path
  // follows them.
  EXPECT_NE(opened->front().find("//127.0.0.1:9/"), std::string::npos) << opened->front();
  // Entries 1 and 2 follow the table, where open_data_folder comes directly before
  // export_weekly_report. The folder opened is the one holding workspace.json.
  EXPECT_EQ((*opened)[1], dir.path().string());
  // The file name carries the local date, worked out again here the same way.
  EXPECT_EQ((*opened)[2], (dir / "reports" / ("weekly-report-" + local_date() + ".md")).string());
}

// These are static_asserts, so a violation stops the build; running the test has nothing left to
// do. They also show that entries_are_distinct can be evaluated at compile time.
TEST(MethodTable, RefusesADuplicatedNameOrAMemberBoundTwice) {
  using shell::bind;
  using shell::not_provided;
  // Neither entry has a member behind it, and that must not count as the same member bound twice;
  // different names are enough.
  static_assert(shell::entries_are_distinct(std::array{not_provided("a"), not_provided("b")}));
  static_assert(!shell::entries_are_distinct(std::array{not_provided("a"), not_provided("a")}));
  // The names differ, yet both lead to the same member, which is refused: one method answers to
  // one name.
  static_assert(!shell::entries_are_distinct(
      std::array{bind<&api::NotesService::add_course_note>("a"), bind<&api::NotesService::add_course_note>("b")}));
  // The counterpart to the case above: different names and different members of the same service
  // pass.
  static_assert(shell::entries_are_distinct(
      std::array{bind<&api::NotesService::add_course_note>("a"), bind<&api::NotesService::delete_course_note>("b")}));
}

TEST_F(ApiFixture, TheTablePassesMissingArgumentsAsNullAndIgnoresExtraOnes) {
  // create_project needs just the name. The two further values are dropped before any type check,
  // as the number 3 does not lead to a refusal.
  std::string project = api.call("create_project", Json::array({"P", "extra", 3}))["projects"][0]["id"];
  // add_course_note takes six arguments; the page may pass the first four only.
  std::string course = api.call("create_course", Json::array({project, "C"}))["projects"][0]["courses"][0]["id"];
  // Four arguments are given, so the fifth and sixth arrive as null. The note is saved all the
  // same.
  Json note = api.call("add_course_note", Json::array({project, course, "标题", "正文"}));
  EXPECT_EQ(note["message"], "笔记已保存到当前课程");
  // The type was not passed, so this is the default the method falls back on for a null argument.
  EXPECT_EQ(note["projects"][0]["courses"][0]["notes"][0]["type"], "manual");
  // Arguments that are not an array count as none.
  EXPECT_EQ(api.call("create_project", Json::object())["message"], "请输入项目名称");
}

// A wrong type becomes an ordinary answer and not an exception, so the page can show it like any
// other message. Null is treated differently: delete_project without arguments answers that the
// project was not found, while a number gets the message about types.
TEST_F(ApiFixture, AnArgumentOfTheWrongTypeIsRefusedLikeAnyOtherRefusal) {
  std::string project = api.call("create_project", Json::array({"P"}))["projects"][0]["id"];
  struct Case {
    const char* method;
    Json args;
    const char* message;
  };
  // The message counts positions from 1. In the second row the project id at index 0 is a text and
  // passes, and true at index 1 is reported as argument 2. In the third row the course "c" does
  // not exist, but the type of argument 3 is reported, so types are checked before the method
  // looks anything up.
  const Case cases[] = {
      {"delete_project", Json::array({5}), "第 1 个参数应为文本"},
      {"rename_course", Json::array({project, true, "D"}), "第 2 个参数应为文本"},
      {"delete_course_note", Json::array({project, "c", Json::array()}), "第 3 个参数应为文本"},
      {"open_url", Json::array({42}), "第 1 个参数应为文本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Comparing the whole object shows that the refusal has no projects or other keys in it.
    EXPECT_EQ(api.call(c.method, c.args), (Json{{"ok", false}, {"message", c.message}}));
  }
  // Nothing was called: the project is still there and no address was opened.
  EXPECT_EQ(api.call("get_projects", Json::array(), true)["projects"][0]["id"], project);
  // The refused open_url must not have reached the opener.
  EXPECT_TRUE(opened->empty());
}

namespace {

// A portal window that only records where it was sent.
class RecordingPortalWindow : public search::WindowLike {
 public:
  void load_url(const std::string& url) override {
    // load_url and loaded() take the same lock, so an address may be recorded on one thread while
    // the test reads the list on another.
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_.push_back(url);
  }
  // Whatever script is run, the answer is the text of a JSON null, so a search through this window
  // gets no results out of the page.
  std::string evaluate_js(const std::string&, search::ScriptWorld) override { return "null"; }
  // With no current address to report, the window never claims to have arrived anywhere.
  std::optional<std::string> get_current_url() override { return std::nullopt; }
  void show() override {}
  void hide() override {}
  std::vector<std::string> loaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned by value while the lock is held, so the caller gets a copy that later loads cannot
    // change.
    return loaded_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> loaded_;
};

}  // namespace

// The search and its two lists are required, and the portal must be one of the search's own
// providers: otherwise its window would go to a portal nobody searches.
TEST_F(ApiFixture, RefusesMissingOrMismatchedCollaborators) {
  // One adapter object goes both into the search's providers and into the portal field below; this
  // sharing is what makes the set of collaborators acceptable.
  auto portal = std::make_shared<search::KorvaneAdapter>(CLOSED_PORT);
  // Builds a new set on each call, so the change made by one case does not carry over to the next.
  // The portal and the workspace are the same objects each time.
  auto complete = [&] {
    return DesktopApi::Collaborators{
        .search = std::make_shared<search::SearchCoordinator>(search::ProviderMap{{"korvane", portal}}),
        .history = std::make_shared<search::HistoryStore>(50, dir / "history.json"),
        .favorites = std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"),
        .portal = portal,
        .workspace = store};
  };
  struct Case {
    const char* name;
    std::function<void(DesktopApi::Collaborators&)> change;
  };
  // Each case spoils one thing in an otherwise complete set. The last one puts in a second adapter
  // with the same address, so what has to match is the object itself, not where it points.
  const Case cases[] = {
      {"no search", [](DesktopApi::Collaborators& c) { c.search = nullptr; }},
      {"no history", [](DesktopApi::Collaborators& c) { c.history = nullptr; }},
      {"no favorites", [](DesktopApi::Collaborators& c) { c.favorites = nullptr; }},
      {"a portal the search does not have",
       [](DesktopApi::Collaborators& c) { c.portal = std::make_shared<search::KorvaneAdapter>(CLOSED_PORT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopApi::Collaborators collaborators = complete();
    c.change(collaborators);
    // The check belongs to the constructor: an API with an unsuitable set never comes into being,
    // and no call has to deal with one.
    EXPECT_THROW(DesktopApi{std::move(collaborators)}, std::invalid_argument);
  }
  // The unchanged set must be accepted; otherwise the cases above could be throwing for a reason
  // other than their own change.
  EXPECT_NO_THROW(DesktopApi{complete()});
}

TEST_F(ApiFixture, ThePortalGivenDrivesTheAttachedWindow) {
  // This test builds its own API, since the fixture's was given no portal. The adapter is again
  // shared between the provider map and the portal field, as the constructor demands.
  auto portal = std::make_shared<search::KorvaneAdapter>(CLOSED_PORT, "", 0.3);
  DesktopApi with_portal{{.search = std::make_shared<search::SearchCoordinator>(
                              search::ProviderMap{{"korvane", portal}}, "korvane", "korvane", 0.0),
                          .history = std::make_shared<search::HistoryStore>(50, dir / "history.json"),
                          .favorites = std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"),
                          .portal = portal,
                          .workspace = store}};
  auto window = std::make_shared<RecordingPortalWindow>();
  // The window is handed over after construction and before the search, as the portal needs it to
  // load a page. The test keeps its own pointer to read what was recorded.
  with_portal.attach_portal_window(window);
  // The last argument names the provider, so the search goes to the portal adapter and thereby to
  // the window.
  Json answer = with_portal.call("search", Json::array({"graphs", 10, "relevance", "korvane"}));
  // Failure is the expected outcome, because the window never yields a result. The proof that it
  // was driven is the list of loaded addresses, checked next.
  EXPECT_EQ(answer["ok"], false) << answer;
  // An ASSERT, because front() on an empty list would be undefined behaviour in the line after it.
  ASSERT_FALSE(window->loaded().empty()) << answer;
  // The first address must begin with the one the adapter was built with, so the window was sent
  // to the portal given here and not to a default.
  EXPECT_EQ(window->loaded().front().rfind(CLOSED_PORT, 0), 0u) << window->loaded().front();
}
