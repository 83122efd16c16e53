// The data transfer service on stores in a temporary folder, with a scripted window: the
// backup's layout, and an import or reset that waits for a workspace change in progress.
#include "api/data_transfer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "core/files.h"
#include "core/ids.h"
#include "support/dialog_window.h"
#include "support/temp_dir.h"

using namespace mirandel;
using namespace mirandel::api;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
namespace fs = std::filesystem;

namespace {

class DataTransferServiceTest : public ::testing::Test {
 protected:
  // The stores live in a "data" subfolder, apart from the backup files that the tests write beside
  // it. history_ and workspace_ are kept as members because the tests change and read them
  // directly; the other stores are reached through the service.
  DataTransferServiceTest() {
    const fs::path folder = data_.path() / "data";
    workspace_ = std::make_shared<workspace::WorkspaceStore>(folder / "workspace.json");
    history_ = std::make_shared<search::HistoryStore>(50, folder / "history.json");
    DataTransferService::Stores stores{
        history_, std::make_shared<search::FavoritesStore>(500, folder / "favorites.json"),
        std::make_shared<research::ResearchSessionStore>(30, folder / "research_sessions.json"),
        std::make_shared<ai::AIProjectHistoryStore>(folder / "ai_project_history.json"),
        std::make_shared<ai::ChatTranscriptStore>(folder / "chat_transcripts.json")};
    auto slot = std::make_shared<WindowSlot>();
    // window_ is shared with the slot, so setting `chosen` or `broken` later scripts the next
    // dialog the service opens.
    slot->attach(window_);
    service_ = std::make_unique<DataTransferService>(stores, std::make_shared<WorkspaceEnvelope>(workspace_), slot);
  }

  TempDir data_;
  std::shared_ptr<mirandel::testing::DialogWindow> window_ = std::make_shared<mirandel::testing::DialogWindow>();
  std::shared_ptr<workspace::WorkspaceStore> workspace_;
  std::shared_ptr<search::HistoryStore> history_;
  std::unique_ptr<DataTransferService> service_;
};

TEST_F(DataTransferServiceTest, TheBackupIsWrittenAsTheJsonWriterWritesItsParsedValue) {
  std::string project = workspace_->create_project("项目");
  std::string course = workspace_->create_course(project, "课程");
  // An empty list adds no file and answers 0, so the course has no extraction and the backup must
  // leave out "file_extractions" altogether, as the last check wants.
  ASSERT_EQ(workspace_->add_files(project, course, {}), 0);
  history_->add("关键词 \"引号\"");
  const std::string text = service_->backup_text();
  std::optional<Json> parsed = parse_json_bounded(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(text, dump_pretty(*parsed));
  EXPECT_FALSE(parsed->contains("file_extractions"));
}

TEST_F(DataTransferServiceTest, DialogsOfferTheBackupNameAndFilters) {
  // The same path serves both dialogs: the export writes the file that the import then reads back,
  // so no backup has to be made by hand.
  window_->chosen = (data_.path() / "out.json").string();
  ASSERT_EQ(service_->export_all_data()["ok"], true);
  EXPECT_EQ(window_->suggested, "KorvaneDesktop-备份.json");
  ASSERT_EQ(window_->offered.size(), 1u);
  EXPECT_EQ(window_->offered[0].name, "JSON 备份 (*.json)");
  EXPECT_EQ(window_->offered[0].patterns, std::vector<std::string>{"*.json"});
  ASSERT_EQ(service_->import_all_data()["ok"], true);
  EXPECT_FALSE(window_->asked_multiple);
  ASSERT_EQ(window_->opened.size(), 2u);
  EXPECT_EQ(window_->opened[1].name, "所有文件 (*.*)");

  window_->broken = true;
  EXPECT_EQ(service_->export_all_data()["message"], "无法打开保存窗口，请稍后重试");
  EXPECT_EQ(service_->import_all_data()["message"], "无法打开文件选择窗口，请稍后重试");
}

// A workspace change holds the store's lock; an import or reset replaces the document only
// after it, never under its feet, and replaces nothing else before the workspace.
TEST_F(DataTransferServiceTest, ImportAndResetWaitForAWorkspaceChangeInProgress) {
  workspace_->create_project("旧项目");
  history_->add("旧关键词");
  const fs::path backup = data_.path() / "b.json";
  window_->chosen = backup.string();
  Json content = {{"app", "MirandelAssistant"},
                  {"history", Json::array({{{"keyword", "新关键词"}, {"searched_at", "2026-01-01T00:00:00+00:00"}}})},
                  {"favorites", Json::array()},
                  {"workspace", Json::array({{{"id", new_id()}, {"name", "新项目"}}})}};
  write_text(backup, dump_pretty(content));

  // The order matters: the import leaves one project and one history entry, so the reset then has
  // something to clear.
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "import");
    const std::string document_before = *read_file(workspace_->path());
    const std::string history_before = *read_file(history_->path());
    // Declared outside the lock's scope. A future from std::async waits for its task when
    // destroyed, and the task waits for the mutex, so one destroyed while the lock is held would
    // hang the test.
    std::future<Json> answer;
    {
      // The mutex is recursive, but that helps just the thread that owns it; the task runs on
      // another and has to wait.
      std::lock_guard<std::recursive_mutex> change(workspace_->mutex());
      answer = std::async(std::launch::async,
                          [&] { return reset ? service_->clear_all_data() : service_->import_all_data(); });
      EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      EXPECT_EQ(read_file(workspace_->path()), document_before);
      // History must be unchanged as well: writing the other stores first and then waiting would
      // leave a half-imported state on disk in the meantime.
      EXPECT_EQ(read_file(history_->path()), history_before);
    }
    Json result = answer.get();
    EXPECT_EQ(result["ok"], true) << result;
    Json projects = workspace_->get_all();
    EXPECT_EQ(projects.size(), reset ? 0u : 1u);
    if (!reset) {
      EXPECT_EQ(projects[0]["name"], "新项目");
    }
    EXPECT_EQ(history_->get_all().size(), reset ? 0u : 1u);
    // Shows that the store still takes changes after its document was replaced. After the import
    // it also gives the reset a second project to remove.
    workspace_->create_project("又一个项目");
  }
}

// Backups and sidecars spelled as we write them are copied without being parsed; any other
// spelling of the same values must give the same files.
TEST_F(DataTransferServiceTest, EverySpellingOfABackupGivesTheFilesItsParsedValueGives) {
  const std::string id = new_id();
  const std::string stranger = new_id();
  // The text mixes what JSON writers may spell differently: a line break, quotes, a control
  // character, an emoji beyond the 16-bit range and a slash.
  const Json sidecar = {{"status", "ok"},
                        {"character_count", 12},
                        {"sections", Json::array({{{"location", "第 1 页"}, {"text", "进程\n\"调度\" \x01 😀 a/b"}}})}};
  Json file = {{"id", id}, {"name", "讲义.pdf"}};
  Json course = {{"id", new_id()}, {"name", "课程"}, {"files", Json::array({file})}};
  Json content = {
      {"app", "MirandelAssistant"},
      {"version", "4"},
      {"history", Json::array({{{"keyword", "关键词"}, {"searched_at", "2026-01-01T00:00:00+00:00"}}})},
      {"favorites", Json::array()},
      {"workspace", Json::array({{{"id", new_id()}, {"name", "项目"}, {"courses", Json::array({course})}}})},
      {"file_extractions", {{id, sidecar}, {stranger, sidecar}, {"../x", sidecar}}}};
  Json with_fraction = content;
  with_fraction["file_extractions"][id]["score"] = 1.5;
  std::string repeated = dump_pretty(content);
  // 15 is the length of the text replaced: 11 for the quoted key, 2 for the colon and blank, 2 for
  // the brackets. The result names the key twice, first with an entry and then empty.
  repeated.replace(repeated.find("\"favorites\": []"), 15, R"("favorites": [{"x": 1}], "favorites": [])");
  std::string escaped_key = dump_pretty(content);
  escaped_key.replace(escaped_key.find("\"history\""), 9, R"("hi\u0073tory")");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as we write it", dump_pretty(content)},
      {"one line", dump_compact(content)},
      {"non-ASCII escaped", content.dump(-1, ' ', true)},
      {"a fraction in a sidecar", dump_pretty(with_fraction)},
      {"a repeated key", repeated},
      {"an escaped key", escaped_key},
  };
  const fs::path backup = data_.path() / "b.json";
  const fs::path sidecar_file = workspace_->extraction_dir() / (id + ".json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected values come from parsing this case's own text and not from `content`, so the
    // fraction case expects its 1.5 in the sidecar.
    std::optional<Json> parsed = parse_json_bounded(c.text);
    ASSERT_TRUE(parsed);
    write_text(backup, c.text);
    window_->chosen = backup.string();
    ASSERT_EQ(service_->import_all_data()["ok"], true);
    EXPECT_EQ(read_file(sidecar_file), dump_pretty((*parsed)["file_extractions"][id]));
    EXPECT_FALSE(fs::exists(workspace_->extraction_dir() / (stranger + ".json")));
    EXPECT_EQ(read_file(history_->path()), dump_pretty((*parsed)["history"]));
    EXPECT_EQ(read_file(workspace_->path()), dump_pretty((*parsed)["workspace"]));

    const std::string exported = service_->backup_text();
    std::optional<Json> again = parse_json_bounded(exported);
    ASSERT_TRUE(again);
    EXPECT_EQ(exported, dump_pretty(*again));
    // One key remains: neither the stranger nor "../x" from the imported backup comes back out.
    EXPECT_EQ((*again)["file_extractions"], Json({{id, (*parsed)["file_extractions"][id]}}));
  }

  // Sidecar files in another spelling are carried as their values; ones without sections are not.
  Json sidecar_with_fraction = sidecar;
  sidecar_with_fraction["score"] = 2.5;
  // The last import left a workspace that holds file `id`, so the text of its sidecar alone
  // decides whether it is carried: it must be an object with a non-empty list under "sections".
  const struct {
    const char* name;
    std::string text;
    bool carried;
  } files[] = {
      {"non-ASCII escaped", sidecar.dump(-1, ' ', true), true},
      {"a fraction", dump_pretty(sidecar_with_fraction), true},
      {"ours without sections", dump_pretty(Json{{"status", "ok"}}), false},
      {"ours with empty sections", dump_pretty(Json{{"sections", Json::array()}}), false},
      {"ours with sections not a list", dump_pretty(Json{{"sections", Json::object({{"a", 1}})}}), false},
      {"a list", dump_pretty(Json::array({sidecar})), false},
      {"not JSON", "{\"sections\": [", false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    write_text(sidecar_file, f.text);
    const std::string exported = service_->backup_text();
    std::optional<Json> again = parse_json_bounded(exported);
    ASSERT_TRUE(again);
    EXPECT_EQ(exported, dump_pretty(*again));
    if (f.carried) {
      EXPECT_EQ((*again)["file_extractions"], Json({{id, *parse_json_bounded(f.text)}}));
    } else {
      // With its one sidecar turned down, the backup drops the key rather than writing an empty
      // object.
      EXPECT_FALSE(again->contains("file_extractions"));
    }
  }
}

TEST_F(DataTransferServiceTest, TheSizeLimitIsCheckedBeforeReading) {
  const fs::path folder = data_.path() / "data";
  auto slot = std::make_shared<WindowSlot>();
  slot->attach(window_);
  // Shares history and workspace with the fixture and opens the other stores again on the same
  // files; the last argument lowers the size limit to 96 bytes.
  DataTransferService small({history_, std::make_shared<search::FavoritesStore>(500, folder / "favorites.json"),
                             std::make_shared<research::ResearchSessionStore>(30, folder / "research_sessions.json"),
                             std::make_shared<ai::AIProjectHistoryStore>(folder / "ai_project_history.json"),
                             std::make_shared<ai::ChatTranscriptStore>(folder / "chat_transcripts.json")},
                            std::make_shared<WorkspaceEnvelope>(workspace_), slot, 96);
  const fs::path backup = data_.path() / "b.json";
  window_->chosen = backup.string();
  const std::string compact = R"({"app":"MirandelAssistant","history":[],"favorites":[],"workspace":[]})";
  // Guards the subtractions below: they are unsigned, and a longer text would wrap round to a huge
  // count of blanks.
  ASSERT_LT(compact.size(), 96u);
  // The text is 70 characters long, so 26 blanks bring it to exactly 96, which is accepted; 27
  // make 97, which is refused. Trailing blanks are valid JSON, so the size is the one difference.
  write_text(backup, compact + std::string(96 - compact.size(), ' '));
  EXPECT_EQ(small.import_all_data()["ok"], true);
  write_text(backup, compact + std::string(97 - compact.size(), ' '));
  EXPECT_EQ(small.import_all_data(), (Json{{"ok", false}, {"message", "备份文件过大，无法导入"}}));
}

}  // namespace
