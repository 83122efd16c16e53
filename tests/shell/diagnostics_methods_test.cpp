// App information, update check and diagnostics report as the facade and the headless driver
// build them: the shell's runtime version and crash log, the stores' real files, the build's
// VERSION.txt, and a report that keeps the person's own material out.
#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "fakes/fake_web_service.h"
#include "shell/desktop_api.h"
#include "shell/headless_window.h"
#include "support/plain_answer.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::ScopedEnv;
using mirandel::testing::shell_quote;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
using shell::DesktopApi;
namespace fs = std::filesystem;

namespace {

// A facade on a throw-away folder, every store's file in it, the crash log `app.log` there.
struct DiagnosticsApi : ::testing::Test {
  // Members initialize in declaration order, so this folder must stay above the environment
  // members, whose initializers build their paths from it.
  TempDir dir;
  ScopedEnv local_app_data{"LOCALAPPDATA", (dir / "local").string()};
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv no_repo{"MIRANDEL_UPDATE_REPO", ""};

  // Each call builds a new facade with new stores over the same paths in `dir`, so a test can
  // reach a file the facade uses by naming it there. A runtime version left out stays empty, and
  // the facade then reports the C library's.
  std::unique_ptr<DesktopApi> make_api(std::string runtime_version = {}) {
    DesktopApi::Collaborators c;
    c.search = std::make_shared<search::SearchCoordinator>();
    c.history = std::make_shared<search::HistoryStore>(50, dir / "history.json");
    c.favorites = std::make_shared<search::FavoritesStore>(500, dir / "favorites.json");
    c.workspace = std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
    c.research_sessions = std::make_shared<research::ResearchSessionStore>(30, dir / "research_sessions.json");
    c.ai_project_history = std::make_shared<ai::AIProjectHistoryStore>(dir / "ai_project_history.json");
    c.chat_transcripts = std::make_shared<ai::ChatTranscriptStore>(dir / "chat_transcripts.json");
    // Only the path is handed over here. A test that needs log content writes the file itself
    // before it exports.
    c.crash_log = dir / "app.log";
    c.runtime_version = std::move(runtime_version);
    return std::make_unique<DesktopApi>(std::move(c));
  }
};

TEST_F(DiagnosticsApi, RuntimeVersionIsTheShellsOrTheCLibrarys) {
  EXPECT_EQ(make_api()->call("get_app_info", Json::array())["data"]["runtime_version"], gnu_get_libc_version());
  EXPECT_EQ(make_api("2.48.3")->call("get_app_info", Json::array())["data"]["runtime_version"], "2.48.3");
}

TEST_F(DiagnosticsApi, DataFilesAreTheStoresFilesInOrder) {
  auto api = make_api();
  // Creating a project gives the workspace file some content, while the search history stays
  // untouched. The size checks at the end rely on both states.
  api->call("create_project", Json::array({"P"}));
  Json files = api->call("get_app_info", Json::array())["data"]["data_files"];
  // The order is part of what is checked, because other tests here pick entries by position: index
  // 2 is the workspace and index 3 the research sessions.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"搜索历史", "history.json"},
      {"论文收藏", "favorites.json"},
      {"学习空间", "workspace.json"},
      {"研究会话", "research_sessions.json"},
      {"AI 项目历史", "ai_project_history.json"},
      {"课程 AI 对话", "chat_transcripts.json"},
  };
  // A wrong count stops the test here, before the loop reads entries that may not exist.
  ASSERT_EQ(files.size(), expected.size()) << files;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(files[i]["label"], expected[i].first);
    EXPECT_EQ(files[i]["path"], (dir / expected[i].second).string());
  }
  // Nothing writes to the workspace between the answer and this check, so the reported size must
  // equal the bytes on disk.
  EXPECT_EQ(files[2]["size"], fs::file_size(dir / "workspace.json"));
  EXPECT_GT(files[2]["size"].get<int>(), 0);
  // A file that does not exist yet is still listed, with size 0, so the list keeps its length and
  // its positions.
  EXPECT_EQ(files[0]["size"], 0) << "no search yet: no history file";
}

TEST_F(DiagnosticsApi, ReportCarriesTheLogTailButNoneOfThePersonsMaterial) {
  std::string log;
  // The numbered lines let the check below tell exactly which part of the log was kept.
  for (int i = 1; i <= 40; ++i) log += "2025-03-01 14:05:09,123 [WARNING] line " + std::to_string(i) + "\n";
  write_text(dir / "app.log", log);

  auto api = make_api();
  // The texts planted from here on contain one of three markers: 秘密, Secret or secret. A text
  // added later needs one of them too, or the search through the report will not cover it.
  std::string project = api->call("create_project", Json::array({"项目-秘密甲"}))["projects"][0]["id"];
  std::string course =
      api->call("create_course", Json::array({project, "课程-秘密乙"}))["projects"][0]["courses"][0]["id"];
  EXPECT_EQ(api->call("add_course_note", Json::array({project, course, "笔记标题-秘密丙", "笔记正文-秘密丁"}))["ok"],
            true);
  Json paper = {{"title", "Paper Title Secret Epsilon"},
                {"authors", "A. Author"},
                {"journal", "J"},
                {"year", "2024"},
                {"abstract", "Abstract Secret Zeta"},
                {"detail_url", "https://example.org/p"}};
  EXPECT_EQ(api->call("toggle_favorite", Json::array({paper}))["ok"], true);
  EXPECT_EQ(api->call("add_paper_to_workspace", Json::array({paper, project, course}))["ok"], true);
  // A temporary store on the same path records the keyword, so no search has to run.
  search::HistoryStore(50, dir / "history.json").add("search keyword secret eta");
  EXPECT_EQ(api->call("save_research_session",
                      Json::array({Json{{"name", "会话-秘密庚"}, {"query", "session query secret theta"}}}))["ok"],
            true);

  // The window must be attached before the export, since it supplies the chosen path. That path
  // has no extension, yet the report is read back from `report.json`, so the export has to add the
  // ending itself.
  api->attach_main_window(
      std::make_shared<shell::HeadlessWindow>(std::vector<std::string>{(dir / "out" / "report").string()}, false));
  Json answer = api->call("export_diagnostics", Json::array());
  // Without a successful export there is no report to read, so the test stops here and prints the
  // answer.
  ASSERT_EQ(answer["ok"], true) << answer;
  const std::string text = mirandel::testing::read_text(dir / "out" / "report.json");

  // The raw text is searched rather than the parsed values, so a marker in a key, a label or a
  // nested value is found as well.
  for (const char* secret : {"秘密", "Secret", "secret"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  Json report = Json::parse(text);
  std::string expected_tail;
  // Of the 40 lines the report keeps the last 30, which are numbers 11 to 40. They are joined by
  // line breaks with none at the end, although the log itself ends with one, so the log's final
  // break must not count as an empty thirty-first line.
  for (int i = 11; i <= 40; ++i) {
    if (i > 11) expected_tail += "\n";
    expected_tail += "2025-03-01 14:05:09,123 [WARNING] line " + std::to_string(i);
  }
  EXPECT_EQ(report["recent_log"], expected_tail);
  // The files that hold the material are named with their sizes, nothing more.
  EXPECT_GT(report["data_files"][2]["size"].get<int>(), 0);
  // A size above zero shows that the session really was saved, which gives the missing markers
  // their meaning.
  EXPECT_GT(report["data_files"][3]["size"].get<int>(), 0);
}

// `mirandel-cli call METHOD` on a throw-away data folder with the given settings; its answer.
Json cli_call(const TempDir& data, const std::string& settings, const std::string& method,
              const std::string& options = "") {
  // Variables placed before the program name apply to that one process only. The data path is
  // quoted here, but `settings` and `options` go into the command as they are, so callers must
  // quote their own values.
  std::string command = "LOCALAPPDATA=" + shell_quote(data.path().string()) +
                        " HOME=" + shell_quote(data.path().string()) + " " + settings + " " + MIRANDEL_CLI_PATH + " " +
                        options + " call " + method;
  auto [code, out] = mirandel::testing::run_shell(command);
  // The ASSERT macros return without a value and cannot be used in a function that returns Json,
  // so a bad exit code is recorded and the function carries on.
  EXPECT_EQ(code, 0) << out;
  std::vector<Json> lines = mirandel::testing::json_lines(out);
  // With no output the result is a null Json, so the caller's comparisons fail instead of reading
  // the front of an empty vector.
  return lines.empty() ? Json() : lines.front();
}

TEST(DiagnosticsThroughCli, VersionComesFromTheBuildsVersionFile) {
  TempDir data;
  // The build leaves VERSION.txt beside the driver's executable, so that folder serves as the
  // program root.
  const std::string root = fs::path(MIRANDEL_CLI_PATH).parent_path().string();
  ASSERT_TRUE(fs::exists(fs::path(root) / "VERSION.txt"));
  Json data_answer = cli_call(data, "MIRANDEL_ROOT=" + shell_quote(root), "get_app_info")["data"];
  EXPECT_EQ(data_answer["app_name"], "Mirandel");
  // The text in the file and the constant compiled into this test must agree, so changing only one
  // of them fails here.
  EXPECT_EQ(data_answer["version"], APP_VERSION);
  EXPECT_EQ(data_answer["platform"], "Linux");
  EXPECT_EQ(data_answer["runtime_version"], gnu_get_libc_version());
  EXPECT_EQ(data_answer["data_files"][2]["path"], (data / "KorvaneDesktop" / "workspace.json").string());

  // A program folder without the file shows the fallback.
  TempDir bare;
  EXPECT_EQ(cli_call(data, "MIRANDEL_ROOT=" + shell_quote(bare.path().string()), "get_app_info")["data"]["version"],
            "0.6.0");
}

TEST(DiagnosticsThroughCli, UpdateCheckUsesTheSettings) {
  TempDir data;
  mirandel::testing::FakeWebService releases;
  // Only this exact path is prepared. The repository setting below ends in a slash, `owner/app/`,
  // so the slash has to be dropped before the request is built.
  releases.answer_json("/repos/owner/app/releases/latest", R"({"tag_name": "v99.0"})");
  TempDir root;
  // The label is not part of the version: `Version: 1.2.0` must come back as `1.2.0`, just as the
  // tag `v99.0` must come back as `99.0`.
  write_text(root / "VERSION.txt", "Version: 1.2.0\n");
  const std::string settings = "MIRANDEL_ROOT=" + shell_quote(root.path().string()) +
                               " MIRANDEL_GITHUB_API_URL=" + releases.base_url() +
                               " MIRANDEL_UPDATE_REPO=owner/app/ MIRANDEL_GITHUB_URL=http://site.example";
  Json answer = cli_call(data, settings, "check_update");
  // The whole answer is compared, so an extra or missing key fails too. Its release link is built
  // from the site setting and the repository without its trailing slash.
  EXPECT_EQ(answer, Json::parse(R"({"ok": true, "data": {"current": "1.2.0", "available": "99.0",
      "message": "发现新版本 99.0，可前往 owner/app 的 Releases 页面下载",
      "release_url": "http://site.example/owner/app/releases"}})"));
}

TEST(DiagnosticsThroughCli, ReportCarriesTheDataFoldersCrashLog) {
  TempDir data;
  // The log is in place before the driver starts, as if an earlier run had left it in the same
  // data folder.
  write_text(data / "KorvaneDesktop" / "app.log", "2025-03-01 14:05:09,123 [ERROR] an earlier failure\n");
  const fs::path target = data / "saved" / "诊断信息.json";
  Json answer = cli_call(data, "", "export_diagnostics", "--choose " + shell_quote(target.string()));
  // The message gives the file name without its folder, and a chosen name that already ends in
  // `.json` gets no second ending.
  EXPECT_EQ(answer["message"], "诊断信息已导出到 诊断信息.json") << answer;
  Json report = Json::parse(mirandel::testing::read_text(target));
  // Only a part of the log is looked for, so other lines in it do not matter.
  EXPECT_NE(report["recent_log"].get<std::string>().find("an earlier failure"), std::string::npos) << report;
}

}  // namespace
