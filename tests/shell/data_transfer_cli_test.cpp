// Export, import and reset of all data through the headless driver, on a data folder filled
// by the program's own operations: every store file and sidecar survives the round trip byte
// for byte, and a refused backup changes no file at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ai/ai_project_history_store.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "search/history_store.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using namespace mirandel::testing;
namespace fs = std::filesystem;

namespace {

// Every regular file below `root` with its bytes, by path relative to `root`; the logs are
// left out (a call may add a line to them).
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The error_code overloads keep the walk itself from throwing: for a root that does not exist,
  // ec is set and the loop never starts, so the result is an empty map. An error partway ends the
  // walk with the files gathered so far.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    // rfind with position 0 can only match at the very start, so it is a prefix test: app.log and
    // names such as app.log.1 are skipped, while backend.log must match whole.
    if (name.rfind("app.log", 0) == 0 || name == "backend.log") continue;
    // A file that cannot be read keeps its entry under a marker text, so it still counts as
    // present when two maps are compared.
    files[fs::relative(it->path(), root).string()] = read_file(it->path()).value_or("<unreadable>");
  }
  return files;
}

// Each call is a process of its own, so whatever one call leaves for the next passes through the
// files on disk. A test may therefore edit those files between two calls.
class DataTransferCli : public ::testing::Test {
 protected:
  // The program puts its folder below LOCALAPPDATA, which call() sets to the temporary directory.
  // Backups and source files written beside this folder stay out of files_below(folder()).
  fs::path folder() const { return data_.path() / "KorvaneDesktop"; }

  // One call of mirandel-cli on this test's data folder; `options` answer its dialogs.
  Json call(const std::string& options, const std::string& method, const Json& args = Json::array()) {
    // The assignment before the program name sets the variable for that one process. Options go in
    // unquoted because they may hold several shell words, such as --choose and its path; the
    // caller quotes the path.
    std::string command = "LOCALAPPDATA=" + shell_quote(data_.path().string()) + " " + MIRANDEL_CLI_PATH + " " +
                          options + " call " + method;
    // Each element of args becomes one shell word holding compact JSON, so a text argument reaches
    // the driver with its JSON quotes around it.
    for (const Json& arg : args) command += " " + shell_quote(dump_compact(arg));
    auto [code, out] = run_shell(command + " 2>/dev/null");
    // The exit code must be 0 for refused calls too: a refusal shows as ok false in the answer.
    // EXPECT is used since ASSERT needs a function returning void.
    EXPECT_EQ(code, 0) << command;
    std::vector<Json> lines = json_lines(out);
    // With no JSON line in the output the answer is null, which then fails the caller's own
    // comparison.
    return lines.empty() ? Json() : lines.front();
  }
  static std::string choose(const fs::path& path) { return "--choose " + shell_quote(path.string()); }

  // A workspace made by the program's own operations (a project, a course with a parsed text
  // file, a note, a saved chat), a favorite, a research session and alert, a search keyword
  // and an AI project run.
  void fill() {
    // The answer carries the project list, and the workspace starts out empty, so the new project
    // is at index 0. The ids read here feed the later calls, which fixes the order of these steps.
    std::string project = call("", "create_project", {"期末复习"})["projects"][0]["id"];
    std::string course = call("", "create_course", {project, "操作系统"})["projects"][0]["courses"][0]["id"];
    fs::path source = data_.path() / "files" / "进程调度.txt";
    write_text(source, "先来先服务与时间片轮转。\n");
    Json added = call(choose(source), "add_course_files", {project, course});
    ASSERT_EQ(added["ok"], true) << added;
    std::string file = added["projects"][0]["courses"][0]["files"][0]["id"];
    // Parsing is what produces the sidecar under extractions/ that the round trip looks for;
    // adding the file comes first because it yields the id.
    Json parsed = call("", "parse_course_file", {project, course, file});
    ASSERT_EQ(parsed["ok"], true) << parsed;
    ASSERT_EQ(call("", "add_course_note", {project, course, "要点", "时间片轮转"})["ok"], true);
    Json chat = Json::array({Json{{"role", "user"}, {"text", "什么是调度？"}},
                             Json{{"role", "assistant"}, {"text", "决定哪个进程运行。"}}});
    ASSERT_EQ(call("", "save_course_chat", Json::array({project, course, chat}))["ok"], true);
    Json paper = {{"title", "Scheduling"}, {"detail_url", "https://example.org/p/1"}, {"year", "2024"}};
    ASSERT_EQ(call("", "toggle_favorite", Json::array({paper}))["ok"], true);
    Json session = {{"query", "调度算法"}, {"papers", Json::array({paper})}};
    ASSERT_EQ(call("", "save_research_session", Json::array({session}))["ok"], true);
    Json alert = {{"query", "调度算法"}, {"new_count", 2}};
    ASSERT_EQ(call("", "save_research_alert", Json::array({alert}))["ok"], true);
    // These two files are written by the store classes inside the test process, on the paths the
    // driver uses. No driver process is running at that moment, since call() returns after its
    // command has ended.
    search::HistoryStore(search::HistoryStore::DEFAULT_LIMIT, folder() / "history.json").add("调度算法");
    ai::AIProjectHistoryStore(folder() / "ai_project_history.json")
        .save({{"title", "操作系统复习"}, {"brief", {{"goal", "期末"}}}});
  }

  // The stores' files and sidecars, which a round trip must give back as they were.
  std::map<std::string, std::string> store_files() {
    std::map<std::string, std::string> files;
    for (auto& [name, bytes] : files_below(folder())) {
      // Backup copies come and go as stores are rewritten, and the files under Courses/ are not
      // part of the comparison, so both are left out by their path relative to the folder.
      if (name.find(".bak") != std::string::npos || name.rfind("Courses/", 0) == 0) continue;
      files[name] = bytes;
    }
    return files;
  }

  // The test framework builds a new fixture for each test, so each one starts with an empty data
  // folder of its own.
  TempDir data_;
};

TEST_F(DataTransferCli, ExportResetAndImportGiveBackEveryStoreFileByteForByte) {
  fill();
  const auto before = store_files();
  // Checked before the round trip, because a store missing both before and after it would still
  // compare as equal at the end.
  for (const char* name : {"workspace.json", "history.json", "favorites.json", "research_sessions.json",
                           "ai_project_history.json", "chat_transcripts.json"}) {
    EXPECT_TRUE(before.count(name)) << name;
  }
  // fill() parses one text file, so one sidecar is expected.
  ASSERT_EQ(std::count_if(before.begin(), before.end(), [](auto& f) { return f.first.rfind("extractions/", 0) == 0; }),
            1);

  const fs::path backup = data_.path() / "b.json";
  Json exported = call(choose(backup), "export_all_data");
  EXPECT_EQ(exported,
            (Json{{"ok", true}, {"cancelled", false}, {"message", "备份已导出到 b.json"}, {"path", backup.string()}}));
  Json document = *read_json_file(backup);
  std::vector<std::string> keys;
  // The keys are compared in document order, not sorted: "app" comes first and "history" follows
  // "exported_at". Moving a section in the export fails here even if its content is the same.
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "exported_at", "history", "favorites", "workspace",
                                            "research_sessions", "ai_project_history", "chat_transcripts",
                                            "file_extractions"}));
  EXPECT_EQ(document["app"], "MirandelAssistant");
  EXPECT_EQ(document["version"], "4");
  // Parsing the backup and printing it again must give the same bytes, which ties the file to the
  // layout and key order of dump_pretty.
  EXPECT_EQ(read_file(backup), dump_pretty(document));

  Json cleared = call("", "clear_all_data");
  EXPECT_EQ(cleared, (Json{{"ok", true},
                           {"message", "所有本地数据已删除"},
                           {"projects", Json::array()},
                           {"history", Json::array()},
                           {"favorites", Json::array()},
                           {"research_sessions", {{"sessions", Json::array()}, {"alerts", Json::array()}}},
                           {"ai_project_history", Json::array()},
                           {"chat_transcripts", Json::array()}}));
  // Asked again in new processes, so the emptiness is read back from disk and not merely taken
  // from the answer of the reset.
  Json empty = call("", "initialize");
  EXPECT_EQ(empty["projects"], Json::array());
  EXPECT_EQ(empty["history"], Json::array());
  EXPECT_EQ(empty["favorites"], Json::array());
  EXPECT_EQ(call("", "get_research_sessions")["sessions"], Json::array());
  EXPECT_EQ(call("", "get_research_alerts")["alerts"], Json::array());
  EXPECT_EQ(call("", "get_ai_project_history")["history"], Json::array());
  // is_empty throws for a path that does not exist, so this also requires the folder itself to
  // survive the reset.
  EXPECT_TRUE(fs::is_empty(folder() / "extractions"));

  Json imported = call(choose(backup), "import_all_data");
  EXPECT_EQ(imported["ok"], true) << imported;
  EXPECT_EQ(imported["cancelled"], false);
  EXPECT_EQ(imported["message"], "备份已导入，重新打开客户端后生效");
  EXPECT_EQ(imported["projects"][0]["courses"][0]["notes"][0]["title"], "要点");
  // Map equality covers names as well as bytes, so a store file that is missing, added or altered
  // by the import fails here.
  EXPECT_EQ(store_files(), before);
  Json again = call("", "initialize");
  EXPECT_EQ(again["projects"], imported["projects"]);
  EXPECT_EQ(again["history"][0]["keyword"], "调度算法");
  EXPECT_EQ(again["favorites"][0]["title"], "Scheduling");
}

TEST_F(DataTransferCli, ARefusedBackupChangesNoFile) {
  fill();
  const fs::path good = data_.path() / "good.json";
  ASSERT_EQ(call(choose(good), "export_all_data")["ok"], true);
  const std::string text = *read_file(good);
  Json valid = *read_json_file(good);
  // Both helpers change a copy of the good backup, so a case differs from an acceptable document
  // in a single key and its message can be tied to that key.
  auto without = [&](const char* key) {
    Json copy = valid;
    copy.erase(key);
    return dump_pretty(copy);
  };
  auto with = [&](const char* key, Json value) {
    Json copy = valid;
    copy[key] = std::move(value);
    return dump_pretty(copy);
  };
  // The brackets balance, so this is well-formed JSON: 300 nested arrays inside the outer object
  // make 301 levels. It is refused for its nesting and gets the same message as a file that cannot
  // be parsed.
  std::string deep =
      "{\"app\": \"MirandelAssistant\", \"history\": [], \"favorites\": [], \"workspace\": " + std::string(300, '[') +
      std::string(300, ']') + "}";
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The cases follow four kinds of refusal: not this program's backup, not parseable, a required
  // section missing or of the wrong type, and a wrong type in a section that may be absent. A null
  // research_sessions is refused here, although leaving the key out altogether is accepted by the
  // test on lacking parts below.
  const std::vector<Case> cases = {
      {"foreign", with("app", "SomethingElse"), "不是有效的备份文件"},
      {"array", "[" + text + "]", "不是有效的备份文件"},
      {"truncated", text.substr(0, text.size() / 2), "导入失败，请确认备份文件有效"},
      {"not utf-8", "{\"app\": \"MirandelAssistant\", \"x\": \"\xff\xfe\"}", "导入失败，请确认备份文件有效"},
      {"too deep", deep, "导入失败，请确认备份文件有效"},
      {"no history", without("history"), "备份文件内容不完整"},
      {"favorites an object", with("favorites", Json::object()), "备份文件内容不完整"},
      {"workspace null", with("workspace", nullptr), "备份文件内容不完整"},
      {"research sessions null", with("research_sessions", nullptr), "研究会话备份格式无效"},
      {"research sessions a text", with("research_sessions", "x"), "研究会话备份格式无效"},
  };
  // The whole folder is compared, not just store_files(), so even a new .bak or a changed file
  // under Courses/ counts as a change. The backups under test lie outside this folder.
  const auto before = files_below(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bad = data_.path() / "bad.json";
    write_text(bad, c.bytes);
    Json answer = call(choose(bad), "import_all_data");
    // The whole answer is compared, so a refusal carries neither projects nor a cancelled flag.
    EXPECT_EQ(answer, (Json{{"ok", false}, {"message", c.message}}));
    EXPECT_EQ(files_below(folder()), before);
  }

  // Too large: refused from its size alone (the file is sparse, nothing of it is read).
  const fs::path huge = data_.path() / "huge.json";
  write_text(huge, text);
  // 2^30 is 1,073,741,824 bytes, so the file is one byte longer than 1 GiB. It begins with a good
  // backup's text.
  fs::resize_file(huge, (std::uintmax_t{1} << 30) + 1);
  EXPECT_EQ(call(choose(huge), "import_all_data"), (Json{{"ok", false}, {"message", "备份文件过大，无法导入"}}));
  EXPECT_EQ(files_below(folder()), before);
}

TEST_F(DataTransferCli, SidecarKeysThatAreNoFileOfTheWorkspaceWriteNothing) {
  // file_id is listed in the workspace below; stranger has the same form but belongs to no file
  // there. Together they separate a well-formed id from a known one.
  const std::string file_id = new_id();
  const std::string stranger = new_id();
  Json workspace = Json::array(
      {{{"id", new_id()},
        {"name", "P"},
        {"courses", Json::array({{{"id", new_id()}, {"name", "C"}, {"files", Json::array({{{"id", file_id}}})}}})}}});
  Json extraction = {{"status", "ok"}, {"sections", Json::array({{{"location", "1"}, {"text", "正文"}}})}};
  Json sidecars = Json::object();
  // Joined to the extractions folder, "../x" would climb out of it, and an absolute path would
  // replace the folder altogether. The last key alone is the plain id of a file in the workspace.
  for (const std::string& key : {std::string("../x"), std::string("/tmp/abs-") + stranger, std::string("a:b"),
                                 std::string("a\\b"), std::string(".."), stranger, file_id + "/../y", file_id}) {
    // Every key here gets the same valid content, so the key alone decides whether a sidecar is
    // written.
    sidecars[key] = extraction;
  }
  sidecars[new_id()] = "not an object";
  Json backup = {{"app", "MirandelAssistant"},
                 {"history", Json::array()},
                 {"favorites", Json::array()},
                 {"workspace", workspace},
                 {"file_extractions", sidecars}};
  const fs::path path = data_.path() / "in" / "hostile.json";
  write_text(path, dump_pretty(backup));

  Json answer = call(choose(path), "import_all_data");
  ASSERT_EQ(answer["ok"], true) << answer;
  std::vector<std::string> written;
  // The walk starts above the program's folder, so a file that landed beside it would be listed
  // too.
  for (auto& [name, bytes] : files_below(data_.path())) {
    // "KorvaneDesktop/" is 15 characters long, so the search for another slash starts just after
    // it. KorvaneDesktop/history.json has none and is skipped; KorvaneDesktop/extractions/ has one
    // at index 26 and is kept.
    if (name.rfind("KorvaneDesktop/", 0) == 0 && name.find("/", 15) == std::string::npos) continue;
    written.push_back(name);
  }
  // The map yields names in byte order, in which "K" precedes "i". Refused keys do not fail the
  // import; they just leave no file.
  EXPECT_EQ(written, (std::vector<std::string>{"KorvaneDesktop/extractions/" + file_id + ".json", "in/hostile.json"}));
  EXPECT_EQ(read_file(folder() / "extractions" / (file_id + ".json")), dump_pretty(extraction));
  // This path is absolute, so it is looked up directly; the random id keeps the name apart from
  // that of another run.
  EXPECT_FALSE(fs::exists("/tmp/abs-" + stranger + ".json"));
  // The loop above skipped files lying directly in the program's folder, so these names are
  // checked one by one.
  for (const char* escaped : {"x.json", "y.json", "extractions.json"}) EXPECT_FALSE(fs::exists(folder() / escaped));
}

TEST_F(DataTransferCli, ExportNamesTheFileJsonAndSparesTheFoldersOwnFiles) {
  struct Case {
    const char* chosen;
    const char* written;
  };
  // An extension equal to .json in any case is kept as typed; another one is replaced, so
  // my.backup becomes my.json, and a name without one gets .json added.
  for (const Case& c : {Case{"keep.JSON", "keep.JSON"}, Case{"notes.txt", "notes.json"}, Case{"plain", "plain.json"},
                        Case{"my.backup", "my.json"}}) {
    SCOPED_TRACE(c.chosen);
    const fs::path out = data_.path() / "out";
    // A new folder for each case makes the count of its entries exact.
    fs::remove_all(out);
    fs::create_directories(out);
    // A file of the person's that a temporary name made from the target would hit.
    write_text(out / (fs::path(c.written).stem().string() + ".tmp"), "mine");
    Json answer = call(choose(out / c.chosen), "export_all_data");
    EXPECT_EQ(answer["message"], std::string("备份已导出到 ") + c.written);
    EXPECT_TRUE(read_json_file(out / c.written).has_value());
    EXPECT_EQ(read_file(out / (fs::path(c.written).stem().string() + ".tmp")), "mine");
    // Two entries are the export and the person's own .tmp file; a temporary file left behind
    // would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
  }
  // A plain file stands where the target's parent folder would have to be, so the write fails
  // whatever rights the user running the test has.
  write_text(data_.path() / "blocker", "");
  Json failed = call(choose(data_.path() / "blocker" / "x.json"), "export_all_data");
  EXPECT_EQ(failed["ok"], false);
  // Just the beginning of the message is fixed; what follows the colon is left open.
  EXPECT_EQ(failed["message"].get<std::string>().rfind("无法写入文件：", 0), 0u) << failed;
}

TEST_F(DataTransferCli, PartsABackupLacksAreEmptiedAndEmbeddedExtractionsStayOutOfIt) {
  fill();
  const std::string legacy = new_id();
  const std::string with_sidecar = new_id();
  Json doc = *read_json_file(folder() / "workspace.json");
  // A reference into doc, so the two entries pushed below land in the document that is written
  // back.
  Json& files = doc[0]["courses"][0]["files"];
  // Both new files get the same sidecar on disk, but this one also has an extraction inside
  // workspace.json. The export is expected to skip its sidecar for that reason and to take the
  // other's.
  files.push_back({{"id", legacy}, {"extraction", {{"sections", Json::array({{{"text", "旧"}}})}}}});
  files.push_back({{"id", with_sidecar}});
  write_text(folder() / "workspace.json", dump_pretty(doc));
  Json sidecar = {{"sections", Json::array({{{"location", "1"}, {"text", "新"}}})}};
  write_text(folder() / "extractions" / (legacy + ".json"), dump_pretty(sidecar));
  write_text(folder() / "extractions" / (with_sidecar + ".json"), dump_pretty(sidecar));

  const fs::path backup = data_.path() / "b.json";
  ASSERT_EQ(call(choose(backup), "export_all_data")["ok"], true);
  Json document = *read_json_file(backup);
  EXPECT_FALSE(document["file_extractions"].contains(legacy));
  EXPECT_TRUE(document["file_extractions"].contains(with_sidecar));

  // What remains holds the sections an import insists on: history, favorites and workspace, next
  // to the app name.
  for (const char* key : {"research_sessions", "ai_project_history", "chat_transcripts", "file_extractions"})
    document.erase(key);
  write_text(backup, dump_pretty(document));
  ASSERT_EQ(call(choose(backup), "import_all_data")["ok"], true);
  // fill() had put data in all these stores, so the empty answers show that an absent section
  // replaces the old content instead of keeping it.
  EXPECT_EQ(call("", "get_research_sessions")["sessions"], Json::array());
  EXPECT_EQ(call("", "get_research_alerts")["alerts"], Json::array());
  EXPECT_EQ(call("", "get_ai_project_history")["history"], Json::array());
  EXPECT_EQ(read_json_file(folder() / "chat_transcripts.json"), Json::array());
  EXPECT_TRUE(fs::is_empty(folder() / "extractions"));
  // Three files: the one fill() added and the two pushed into the document by hand.
  EXPECT_EQ(call("", "initialize")["projects"][0]["courses"][0]["files"].size(), 3u);
}

TEST_F(DataTransferCli, ResetLeavesWhatIsNotTheStoresData) {
  fill();
  // Changed once more, so that the workspace has a rolling backup and the small stores a .bak.
  std::string project = call("", "initialize")["projects"][0]["id"];
  ASSERT_EQ(call("", "rename_project", {project, "期末"})["ok"], true);
  const std::vector<std::string> kept = {"webview-data/state",  "webview-cache/c",    "embedded-browser-profile/p",
                                         "ai_settings.json",    "search_config.json", "reports/r.md",
                                         "workspace.json.bak1", "favorites.json.bak", "history.json.bak"};
  for (const std::string& name : kept) {
    if (!fs::exists(folder() / name)) write_text(folder() / name, "x");
  }
  // A global search keeps folded copies of the extracted texts, which are the stores' data too.
  ASSERT_EQ(call("", "search_all", {"时间片"})["results"].size(), 2u);
  ASSERT_FALSE(fs::is_empty(folder() / "search-index"));
  // Taken after the search, so the folder as the reset finds it is what gets compared.
  const auto before = files_below(folder());
  const auto courses = files_below(folder() / "Courses");
  ASSERT_FALSE(courses.empty());

  ASSERT_EQ(call("", "clear_all_data")["ok"], true);
  const auto after = files_below(folder());
  EXPECT_FALSE(fs::exists(folder() / "search-index"));
  // at() throws for a missing name, so a deleted file fails the test as surely as a changed one.
  // The existing backups of workspace, favorites and history thus have to come through the reset
  // unaltered.
  for (const std::string& name : kept) EXPECT_EQ(after.at(name), before.at(name)) << name;
  EXPECT_EQ(files_below(folder() / "Courses"), courses);
  // The three other stores keep their previous content as a backup, as their own clearing does.
  EXPECT_EQ(after.at("research_sessions.json.bak"), before.at("research_sessions.json"));
  EXPECT_EQ(after.at("chat_transcripts.json.bak"), before.at("chat_transcripts.json"));
  // The workspace file is rewritten as an empty list, not removed.
  EXPECT_EQ(after.at("workspace.json"), "[]");
}

// Closing a dialog counts as success: ok stays true and cancelled tells it apart from a finished
// transfer, and the answer names no path.
TEST_F(DataTransferCli, CancelledDialogsChangeNothing) {
  fill();
  const auto before = files_below(folder());
  EXPECT_EQ(call("--cancel-dialogs", "export_all_data"),
            (Json{{"ok", true}, {"cancelled", true}, {"message", "已取消导出"}}));
  EXPECT_EQ(call("--cancel-dialogs", "import_all_data"),
            (Json{{"ok", true}, {"cancelled", true}, {"message", "已取消导入"}}));
  EXPECT_EQ(files_below(folder()), before);
}

}  // namespace
