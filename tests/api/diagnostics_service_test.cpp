// The app information, the update check against a fake releases API on loopback, and the
// diagnostics report written through the save dialog.
#include "api/diagnostics_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "core/errors.h"
#include "fakes/fake_web_service.h"
#include "fakes/recording_http_client.h"
#include "support/dialog_window.h"
#include "support/temp_dir.h"

namespace mirandel::api {
namespace {

using testing::FakeWebService;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// What the service asks for once update_repo is trimmed to "owner/app"; a path built differently
// would miss the scripted answers.
constexpr const char* LATEST_PATH = "/repos/owner/app/releases/latest";

// A service on a throw-away folder: VERSION.txt and the data files live in it, the releases
// API and site are the fake's.
struct DiagnosticsFixture : ::testing::Test {
  TempDir dir;
  FakeWebService releases;
  // Starts empty. A test that needs the save dialog attaches the window itself, and
  // ExportNeedsTheMainWindow relies on it being left out.
  std::shared_ptr<WindowSlot> slot = std::make_shared<WindowSlot>();
  std::shared_ptr<testing::DialogWindow> window = std::make_shared<testing::DialogWindow>();

  // None of the files named here exists until a test writes it; without that the version is the
  // fallback and the data files have size 0.
  DiagnosticsService::Options options(const std::string& repo = "owner/app") {
    DiagnosticsService::Options o;
    o.version_file = dir / "VERSION.txt";
    o.runtime_version = "2.44.1";
    o.data_files = {{"搜索历史", dir / "history.json"}, {"学习空间", dir / "workspace.json"}};
    o.recent_log = [] { return std::string("2025-03-01 14:05:09,123 [ERROR] uncaught\nline two"); };
    // This address and github_url below end in a slash. Joining must not double it, or the request
    // would miss LATEST_PATH and the release link would differ from the expected one.
    o.github_api_url = releases.base_url() + "/";
    o.update_repo = repo;
    o.github_url = "https://github.example/";
    return o;
  }
  DiagnosticsService service(DiagnosticsService::Options o) {
    return DiagnosticsService(slot, http::default_http_client(), std::move(o));
  }
};

TEST(VersionFile, ReadsTheFirstNonEmptyVersionLine) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file at all
    const char* expected;
  };
  // The first line that starts with "version", whatever its case and leading blanks, and has a
  // value after its first colon wins. So "Version:\nversion: 3.1" skips the empty first line and
  // gives 3.1, while "version: 1.0: beta" keeps its second colon. A matching line without a colon
  // gives itself. Content with no such line, or that is not UTF-8, ends in FALLBACK_VERSION.
  const Case cases[] = {
      {"plain line", "Version: 1.2.3\n", "1.2.3"},
      {"no colon gives the whole line", "version\n", "version"},
      {"missing file", std::nullopt, FALLBACK_VERSION},
      {"empty file", "", FALLBACK_VERSION},
      {"no version line", "Release 1.0\nBuild: 7\n", FALLBACK_VERSION},
      {"any case, blanks around", "Name: x\n  VERSION :  2.0 \t\n", "2.0"},
      {"an empty value is passed over", "Version:\nversion: 3.1\n", "3.1"},
      {"only empty values", "Version:   \n", FALLBACK_VERSION},
      {"text after the first colon", "version: 1.0: beta\n", "1.0: beta"},
      {"carriage returns end lines", "Version: 4.5\r\nVersion: 9\r\n", "4.5"},
      {"a lone carriage return ends a line", "Name: x\rVersion: 4.6", "4.6"},
      {"prefix must start the line", "# version 5\n", FALLBACK_VERSION},
      {"not UTF-8", "Version: 1.\xff\n", FALLBACK_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so "missing file" does not find the file of the case before it.
    TempDir dir;
    if (c.content) write_text(dir / "VERSION.txt", *c.content);
    EXPECT_EQ(read_version_file(dir / "VERSION.txt"), c.expected);
  }
  TempDir folder;
  // The path exists but cannot be read as a file; that must give the fallback and not an error.
  fs::create_directories(folder / "VERSION.txt");
  EXPECT_EQ(read_version_file(folder / "VERSION.txt"), FALLBACK_VERSION) << "a folder in the file's place";
}

TEST(VersionCompare, NewerByNumbersElseByDifferentText) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // Texts whose pieces are all integers compare as number lists: 1.10 is [1, 10], above [1, 9],
  // and [1, 0, 0] beats its own prefix [1, 0]. If a piece is no integer, such as "0-beta" or the
  // empty one in "1..2", the texts are just tested for being different, which is why "1.0-beta"
  // counts as newer than "2.0".
  const Case cases[] = {
      {"1.10", "1.9", true},  // numbers, not text
      {"1.9", "1.10", false},
      {"1.0", "1.0.0", false},  // a longer list wins a tie
      {"1.0.0", "1.0", true},
      {"1.0.1", "1.0", true},
      {"1.9", "1.9", false},
      {"0.9", "1.0", false},
      {"01.2", "1.2", false},
      {"2.0-beta", "1.9", true},  // a piece that is no integer: texts differ
      {"1.0-beta", "2.0", true},
      {"2.0-beta", "2.0-beta", false},
      {"1..2", "1.2", true},
      {"99999999999999999999999", "1", true},  // beyond any machine integer
      {"1", "99999999999999999999999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  }
}

TEST(Platform, NamesTheSystemItRunsOn) {
#if defined(__linux__)
  EXPECT_STREQ(platform_name(), "Linux");
#elif defined(__APPLE__)
  EXPECT_STREQ(platform_name(), "macOS");
#endif
}

TEST_F(DiagnosticsFixture, AppInfoListsTheDataFilesWithTheirSizes) {
  write_text(dir / "VERSION.txt", "Version: 1.4.0\n");
  // Three bytes with the line break, the size expected below. history.json is not written and is
  // still listed, with size 0.
  write_text(dir / "workspace.json", "[]\n");
  Json answer = service(options()).get_app_info();
  EXPECT_EQ(answer["ok"], true);
  Json expected = Json::parse(R"({
    "app_name": "Mirandel", "version": "1.4.0", "platform": "", "runtime_version": "2.44.1",
    "data_files": [{"label": "搜索历史", "path": "", "size": 0}, {"label": "学习空间", "path": "", "size": 3}]
  })");
  // The platform and the paths differ by machine and run, so they are filled in here; assigning to
  // keys that already exist keeps their order.
  expected["platform"] = platform_name();
  expected["data_files"][0]["path"] = (dir / "history.json").string();
  expected["data_files"][1]["path"] = (dir / "workspace.json").string();
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(dump_compact(answer["data"]), dump_compact(expected));
  EXPECT_FALSE(answer.contains("message"));
}

TEST_F(DiagnosticsFixture, WithoutRepositoryNoRequestIsMade) {
  releases.answer_json(LATEST_PATH, R"({"tag_name": "v9.0"})");
  // Each of these is empty once blanks and slashes are trimmed, which counts as no repository. No
  // VERSION.txt is written either, so "current" is the fallback version.
  for (const char* repo : {"", "   ", "/", " / ", "//"}) {
    SCOPED_TRACE(std::string("repo '") + repo + "'");
    Json answer = service(options(repo)).check_update();
    EXPECT_EQ(answer, Json::parse(R"({"ok": true, "data": {"current": "0.6.0", "available": null,
                                   "message": "当前为本地构建版本，暂无在线更新渠道"}})"));
  }
  EXPECT_TRUE(releases.requests().empty());
}

TEST_F(DiagnosticsFixture, UpdateAnswersFollowTheLatestRelease) {
  struct Case {
    const char* name;
    const char* current;  // VERSION.txt's version line
    int status;
    const char* body;
    // Null when no usable version came back; a release that is not newer is still named here.
    Json available;
    const char* message;
    const char* release_url;  // null: none in the answer
  };
  const char* NEWER_110 = "发现新版本 1.10，可前往 owner/app 的 Releases 页面下载";
  const char* NEWER_BETA = "发现新版本 2.0-beta，可前往 owner/app 的 Releases 页面下载";
  const char* RELEASES = "https://github.example/owner/app/releases";
  // A tag loses its leading "v"s before it is compared or shown, so "vv1.10" becomes "1.10" and
  // "vvv" becomes nothing, which is treated like a missing tag. A body that is not JSON gets the
  // same message as a failed request, while JSON without a tag gets its own.
  const Case cases[] = {
      {"numbers compare as numbers", "1.9", 200, R"({"tag_name": "v1.10"})", "1.10", NEWER_110, RELEASES},
      {"a shorter equal list is not newer", "1.0.0", 200, R"({"tag_name": "1.0"})", "1.0", "当前已是最新版本", nullptr},
      {"text tag differs", "1.9", 200, R"({"tag_name": "2.0-beta"})", "2.0-beta", NEWER_BETA, RELEASES},
      {"the same version", "1.9", 200, R"({"tag_name": "1.9"})", "1.9", "当前已是最新版本", nullptr},
      {"an older release", "2.0", 200, R"({"tag_name": "v1.9"})", "1.9", "当前已是最新版本", nullptr},
      {"every leading v goes", "1.9", 200, R"({"tag_name": "vv1.10"})", "1.10", NEWER_110, RELEASES},
      {"a tag of only v", "1.9", 200, R"({"tag_name": "vvv"})", nullptr, "未能读取最新版本信息", nullptr},
      {"no tag", "1.9", 200, R"({"name": "Release"})", nullptr, "未能读取最新版本信息", nullptr},
      {"a null tag", "1.9", 200, R"({"tag_name": null})", nullptr, "未能读取最新版本信息", nullptr},
      {"not an object", "1.9", 200, R"(["v2.0"])", nullptr, "未能读取最新版本信息", nullptr},
      {"no releases yet", "1.9", 404, R"({"message": "Not Found"})", nullptr, "暂时无法连接更新服务器，请稍后再试",
       nullptr},
      {"a server error", "1.9", 500, "{}", nullptr, "暂时无法连接更新服务器，请稍后再试", nullptr},
      {"not JSON", "1.9", 200, "<html>rate limited</html>", nullptr, "暂时无法连接更新服务器，请稍后再试", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "VERSION.txt", std::string("Version: ") + c.current + "\n");
    releases.answer_json(LATEST_PATH, c.body, c.status);
    // The blanks and slashes round the name have to go, since both the request path and the
    // release link use plain "owner/app".
    Json data = service(options(" /owner/app/ ")).check_update()["data"];
    EXPECT_EQ(data["current"], c.current);
    EXPECT_EQ(data["available"], c.available);
    EXPECT_EQ(data["message"], c.message);
    if (c.release_url) {
      EXPECT_EQ(data["release_url"], c.release_url);
    } else {
      EXPECT_FALSE(data.contains("release_url")) << data;
    }
  }
  // Every check asked the releases API as it expects to be asked.
  auto requests = releases.requests_to(LATEST_PATH);
  // One request per case, so a 404, a 500 or an unreadable body is not tried again.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("accept"), "application/vnd.github+json");
  EXPECT_EQ(requests[0].header("user-agent"), "Mirandel");
}

TEST_F(DiagnosticsFixture, AnUnreachableServerIsAMessage) {
  DiagnosticsService::Options o = options();
  // Port 9 on loopback, where normally nothing listens, so the connection fails without going out
  // to the network.
  o.github_api_url = "http://127.0.0.1:9";
  Json answer = service(std::move(o)).check_update();
  // "ok" stays true: the call itself worked, and the failed check is told in the data.
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["data"]["available"], nullptr);
  EXPECT_EQ(answer["data"]["message"], "暂时无法连接更新服务器，请稍后再试");
}

TEST_F(DiagnosticsFixture, TheCheckIsBoundedInTime) {
  releases.answer_json(LATEST_PATH, R"({"tag_name": "1.0"})");
  auto recording = std::make_shared<testing::RecordingHttpClient>();
  // Built directly because service() uses the default HTTP client, which would not hand back the
  // timeouts it was given.
  DiagnosticsService diagnostics(slot, recording, options());
  diagnostics.check_update();
  ASSERT_EQ(recording->requests().size(), 1u);
  EXPECT_EQ(recording->requests()[0].timeout_seconds, UPDATE_CHECK_SECONDS);
  EXPECT_EQ(recording->requests()[0].total_seconds, UPDATE_CHECK_SECONDS);
  // Pins the number too; the two checks above would follow a changed constant without noticing.
  EXPECT_EQ(UPDATE_CHECK_SECONDS, 8.0);
}

TEST_F(DiagnosticsFixture, ExportNeedsTheMainWindow) {
  Json answer = service(options()).export_diagnostics();
  EXPECT_EQ(answer, Json::parse(R"({"ok": false, "message": "主窗口尚未准备完成"})"));
}

TEST_F(DiagnosticsFixture, ExportWritesTheReportAsJson) {
  write_text(dir / "VERSION.txt", "Version: 1.4.0\n");
  slot->attach(window);
  struct Case {
    const char* chosen;
    const char* written;
  };
  // The last extension becomes ".json" unless it already is that in upper or lower case: "report"
  // gains one, "report.tar.gz" loses just ".gz", and "REPORT.JSON" stays. The "out" folder is not
  // there at first, so the export has to create it, and the third case writes over the second's
  // report.
  const Case cases[] = {
      {"out/诊断信息.json", "out/诊断信息.json"},
      {"out/report.txt", "out/report.json"},
      {"out/report", "out/report.json"},
      {"out/REPORT.JSON", "out/REPORT.JSON"},
      {"out/report.tar.gz", "out/report.tar.json"},
  };
  DiagnosticsService diagnostics = service(options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    window->chosen = (dir / c.chosen).string();
    Json answer = diagnostics.export_diagnostics();
    const fs::path written = dir / c.written;
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["cancelled"], false);
    EXPECT_EQ(answer["message"], "诊断信息已导出到 " + written.filename().string());
    EXPECT_EQ(answer["path"], written.string());
    ASSERT_TRUE(fs::exists(written));
    // Looks for the same name with ".tmp", such as out/report.tmp: no temporary file may stay
    // behind after an export.
    EXPECT_FALSE(fs::exists(fs::path(written).replace_extension(".tmp")));
  }
  EXPECT_EQ(window->suggested, "诊断信息.json");
  ASSERT_EQ(window->offered.size(), 1u);
  EXPECT_EQ(window->offered[0].name, "JSON 报告 (*.json)");
  EXPECT_EQ(window->offered[0].patterns, std::vector<std::string>{"*.json"});

  // The first case's report, still in place because the later cases write under other names.
  const std::string text = testing::read_text(dir / "out/诊断信息.json");
  Json report = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "platform", "runtime_version", "exported_at",
                                            "data_files", "recent_log", "note"}));
  EXPECT_EQ(report["app"], "Mirandel");
  EXPECT_EQ(report["version"], "1.4.0");
  EXPECT_EQ(report["platform"], platform_name());
  EXPECT_EQ(report["runtime_version"], "2.44.1");
  // The moment cannot be predicted, so the shape is checked: 25 characters, 19 for date and time
  // to the second, then the UTC offset, which starts at index 19.
  EXPECT_EQ(report["exported_at"].get<std::string>().size(), std::string("2025-03-01T06:05:09+00:00").size());
  EXPECT_EQ(report["exported_at"].get<std::string>().substr(19), "+00:00");
  EXPECT_EQ(report["data_files"][1]["label"], "学习空间");
  EXPECT_EQ(report["recent_log"], "2025-03-01 14:05:09,123 [ERROR] uncaught\nline two");
  EXPECT_EQ(report["note"], "本报告仅包含软件状态信息，不包含任何笔记、论文、搜索历史或收藏内容。");
  // Two-space indentation, Chinese as it is.
  EXPECT_NE(text.find("\n  \"app\": \"Mirandel\""), std::string::npos) << text;
  EXPECT_NE(text.find("学习空间"), std::string::npos);
}

TEST_F(DiagnosticsFixture, WithoutCrashLogTheTailIsEmpty) {
  slot->attach(window);
  window->chosen = (dir / "r.json").string();
  DiagnosticsService::Options o = options();
  // A null function must not be called; the report keeps its "recent_log" key with an empty text.
  o.recent_log = nullptr;
  EXPECT_EQ(service(std::move(o)).export_diagnostics()["ok"], true);
  EXPECT_EQ(Json::parse(testing::read_text(dir / "r.json"))["recent_log"], "");
}

TEST_F(DiagnosticsFixture, ExportAnswersForTheDialogAndTheWrite) {
  slot->attach(window);
  DiagnosticsService diagnostics = service(options());

  // No path means the dialog was cancelled. That is no failure, so "ok" is true and "cancelled"
  // tells it apart from a written report.
  window->chosen = std::nullopt;
  EXPECT_EQ(diagnostics.export_diagnostics(),
            Json::parse(R"({"ok": true, "cancelled": true, "message": "已取消导出"})"));

  window->broken = true;
  EXPECT_EQ(diagnostics.export_diagnostics(),
            Json::parse(R"({"ok": false, "message": "无法打开保存窗口，请稍后重试"})"));
  // Without this the next export would stop at the dialog and not get to the write.
  window->broken = false;

  // A file where the report's folder should be: the write fails with its own sentence.
  write_text(dir / "blocked", "a file");
  window->chosen = (dir / "blocked" / "r.json").string();
  Json answer = diagnostics.export_diagnostics();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_NE(answer["message"].get<std::string>().find("blocked"), std::string::npos) << answer;
  EXPECT_FALSE(answer.contains("cancelled"));
}

}  // namespace
}  // namespace mirandel::api
