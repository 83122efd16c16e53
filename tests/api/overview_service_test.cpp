// The overview's services on a workspace in a throw-away folder: the global search (matching,
// order, snippets, the cap), the weekly report, opening files and folders through a recording
// opener, full screen, and the sample course.
#include "api/overview_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "core/ids.h"
#include "core/text.h"
#include "support/plain_answer.h"
#include "support/temp_dir.h"
#include "workspace/workspace_store_internal.h"

using namespace mirandel;
using namespace mirandel::testing;
using api::OverviewService;
using workspace::WorkspaceStore;
using workspace::WorkspaceStoreInternals;
namespace fs = std::filesystem;

namespace {

// Counts full-screen toggles; can be made to fail.
class FullscreenWindow : public api::WebWindow {
 public:
  explicit FullscreenWindow(bool fail = false) : fail_(fail) {}
  void load_url(const std::string&) override {}
  std::string current_url() override { return ""; }
  Json evaluate_script(const std::string&, double) override { return nullptr; }
  void run_script(const std::string&) override {}
  void show() override {}
  void hide() override {}
  void set_title(const std::string&) override {}
  void toggle_fullscreen() override {
    // Thrown before the count, so toggles holds successful switches only.
    if (fail_) throw std::runtime_error("no display");
    ++toggles;
  }
  void on_loaded(std::function<void()>) override {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string&, const std::vector<api::FileFilter>&,
                                                           bool) override {
    return std::nullopt;
  }
  std::optional<std::string> save_file_dialog(const std::string&, const std::string&,
                                              const std::vector<api::FileFilter>&) override {
    return std::nullopt;
  }
  int toggles = 0;

 private:
  bool fail_;
};

// Two pairs that each start with a string become a JSON object, not an array of arrays.
Json section(const std::string& location, const std::string& text) { return {{"location", location}, {"text", text}}; }

// The elements of a braced list are evaluated from left to right, so sections.size() is read
// before sections is moved from; the size entry must stay above the sections entry.
// character_count is 0 whatever the text, and the searches below find the text all the same.
Json extraction(Json sections) {
  return {{"status", "已提取"},
          {"character_count", 0},
          {"section_count", sections.size()},
          {"truncated", false},
          {"sections", std::move(sections)}};
}

// Member order matters: the folder comes first, then the paths and the store inside it, then the
// envelope, and the service built from them last. In reverse, the service and the store are gone
// before the folder is.
struct OverviewTest : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  std::shared_ptr<WorkspaceStore> store = std::make_shared<WorkspaceStore>(data / "workspace.json");
  std::shared_ptr<api::WorkspaceEnvelope> envelope = std::make_shared<api::WorkspaceEnvelope>(store);
  std::shared_ptr<api::WindowSlot> main_window = std::make_shared<api::WindowSlot>();
  std::vector<std::string> opened;
  bool opener_works = true;
  // The opener only records its target and answers with opener_works. It captures this, so a test
  // can change the flag or clear the list between calls and the next call sees it. A target is
  // recorded even when the opener then reports failure.
  OverviewService overview{envelope, main_window, [this](const std::string& target) {
                             opened.push_back(target);
                             return opener_works;
                           }};

  // Replaces the whole document, as a hand edit or an older version may have left it.
  void write_document(const Json& doc) { WorkspaceStoreInternals::write(*store, doc); }

  Json search(const std::string& query) { return plain(overview.search_all(query)); }
};

// One project holding a record of every kind; each record's text mentions `word`.
Json every_kind(const std::string& word) {
  // The word sits in the section text alone, not in the file name, so a hit on this file proves
  // that extractions are searched.
  Json file = {{"id", new_id()}, {"name", "lecture.pdf"}, {"extraction", extraction({section("第 1 页", word)})}};
  Json course = {{"id", "c1"},
                 {"name", "Course"},
                 {"notes", Json::array({{{"id", "n1"}, {"title", "Note"}, {"body", "note " + word}}})},
                 {"files", Json::array({file})}};
  // Project and course names leave the word out, so a search for it gives five results, one for
  // each record. The task has no id and the evidence names a task "t1" that is not stored, so the
  // task_id in an evidence result can only come from the evidence record.
  return Json::array(
      {{{"id", "p1"},
        {"name", "Project"},
        {"courses", Json::array({course})},
        {"papers", Json::array({{{"title", "Paper " + word}, {"abstract", ""}, {"course_id", "c1"}}})},
        {"research_tasks", Json::array({{{"title", "Task"}, {"question", "why " + word}}})},
        {"evidence",
         Json::array(
             {{{"id", "e1"}, {"task_id", "t1"}, {"quote", "quote " + word}, {"source", {{"title", "Source"}}}}})}}});
}

}  // namespace

TEST_F(OverviewTest, QueriesThatFindNothingOrNeedNoSearch) {
  // The document does hold "needle", so the empty answers below come from the queries and not from
  // an empty workspace.
  write_document(every_kind("needle"));
  struct Case {
    std::string query;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{"", "请输入搜索内容"},
                                         {"   \t ", "请输入搜索内容"},
                                         {"absent", "找到 0 条结果"},
                                         // Inner white space is collapsed, not dropped.
                                         {"nee dle", "找到 0 条结果"}}) {
    SCOPED_TRACE(c.query);
    Json answer = search(c.query);
    // Comparing the whole answer shows that a blank query is no error: ok stays true, results is
    // an empty array and only the message differs.
    EXPECT_EQ(answer, Json({{"ok", true}, {"results", Json::array()}, {"message", c.message}}));
  }
}

TEST_F(OverviewTest, FindsEveryKindInStoredOrderWithItsKeys) {
  write_document(every_kind("Needle"));
  // The outer spaces are trimmed and the case is folded before matching, while the snippets keep
  // the stored spelling "Needle".
  Json answer = search("  NEEDLE ");
  EXPECT_EQ(answer["message"], "找到 5 条结果");
  // The project's own papers, research tasks and evidence come first, then the notes and files of
  // its course. Research tasks and evidence carry no course keys, whereas a paper names its course
  // through its course_id.
  Json expected = Json::array({
      {{"kind", "paper"},
       {"project_id", "p1"},
       {"project_name", "Project"},
       {"course_id", "c1"},
       {"course_name", "Course"},
       {"title", "论文：Paper Needle"},
       {"snippet", "Paper Needle"}},
      {{"kind", "research_task"},
       {"project_id", "p1"},
       {"project_name", "Project"},
       {"title", "研究任务：Task"},
       {"snippet", "why Needle"}},
      {{"kind", "evidence"},
       {"project_id", "p1"},
       {"project_name", "Project"},
       {"task_id", "t1"},
       {"evidence_id", "e1"},
       {"title", "证据：Source"},
       {"snippet", "quote Needle"}},
      {{"kind", "note"},
       {"project_id", "p1"},
       {"project_name", "Project"},
       {"course_id", "c1"},
       {"course_name", "Course"},
       {"title", "笔记：Note"},
       {"snippet", "note Needle"}},
      {{"kind", "file"},
       {"project_id", "p1"},
       {"project_name", "Project"},
       {"course_id", "c1"},
       {"course_name", "Course"},
       {"title", "文件：lecture.pdf"},
       {"snippet", "Needle"}},
  });
  // Stops on a wrong count, since the loop indexes both lists by the same i.
  ASSERT_EQ(answer["results"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Key order matters to the page as much as the values.
    EXPECT_EQ(answer["results"][i].dump(), expected[i].dump());
  }
}

TEST_F(OverviewTest, RecordsWithoutNamesGetTheDefaultNames) {
  // The file has no name, and neither do the project and the course below; the note, the task and
  // the evidence source lack their titles too. Each record still matches through its text, so
  // every default name gets used.
  Json file = {{"id", "f1"}, {"extraction", extraction({section("全文", "zeta")})}};
  Json course = {{"id", "c1"}, {"notes", Json::array({{{"body", "zeta"}}})}, {"files", Json::array({file})}};
  write_document(Json::array({{{"id", "p1"},
                               {"courses", Json::array({course})},
                               {"papers", Json::array({{{"title", "zeta"}, {"course_id", "c9"}}})},
                               {"research_tasks", Json::array({{{"question", "zeta"}}})},
                               {"evidence", Json::array({{{"quote", "zeta"}, {"source", Json::object()}}})}}}));
  Json results = search("zeta")["results"];
  ASSERT_EQ(results.size(), 5u);
  // A missing project or course name is replaced by a default, but a paper whose course_id matches
  // no course gets an empty course_name instead.
  EXPECT_EQ(results[0]["project_name"], "未命名项目");
  EXPECT_EQ(results[0]["course_name"], "") << "the paper's course is not in the project";
  // The first half is the prefix of the result kind and the second the default title; for research
  // tasks and notes the two happen to be the same word.
  EXPECT_EQ(results[1]["title"], "研究任务：研究任务");
  EXPECT_EQ(results[2]["title"], "证据：研究摘录");
  EXPECT_EQ(results[3]["title"], "笔记：笔记");
  EXPECT_EQ(results[3]["course_name"], "未命名课程");
  EXPECT_EQ(results[4]["title"], "文件：课程文件");
}

TEST_F(OverviewTest, MatchesIgnoringCaseOnEitherField) {
  struct Case {
    const char* name;
    Json paper;
    const char* query;
    const char* snippet;  // null: no result
  };
  // The snippet is cut from the abstract when there is one, even if only the title matched, and
  // from the title otherwise. The fold is more than lower-casing: "Straße" becomes "strasse", so
  // STRASSE matches. The Greek title ends in a capital sigma, which folds to the plain σ of the
  // query, whereas lower-casing by word position would give ς and miss it.
  const std::vector<Case> cases = {
      {"capital query, lower-case title", {{"title", "fish immunity"}, {"abstract", ""}}, "IMMUNITY", "fish immunity"},
      {"title match, snippet from the abstract's start",
       {{"title", "Mucosal IMMUNITY"}, {"abstract", "Barriers of the gut."}},
       "immunity",
       "Barriers of the gut."},
      {"full folding: ß matches ss", {{"title", "Die Straße"}, {"abstract", ""}}, "STRASSE", "Die Straße"},
      {"Greek final sigma folds like sigma", {{"title", "ΟΔΟΣ"}, {"abstract", ""}}, "οδοσ", "ΟΔΟΣ"},
      {"Chinese", {{"title", "鱼类免疫学"}, {"abstract", ""}}, "免疫", "鱼类免疫学"},
      {"no match", {{"title", "fish"}, {"abstract", "water"}}, "immunity", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the document, so a result can only come from its own paper.
    write_document(Json::array({{{"id", "p"}, {"name", "P"}, {"papers", Json::array({c.paper})}}}));
    Json results = search(c.query)["results"];
    if (!c.snippet) {
      EXPECT_TRUE(results.empty()) << results;
      // There is no results[0] to look at when nothing is expected.
      continue;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["snippet"], c.snippet);
  }
}

// The rule under test: a snippet starts 40 characters before the match, or at the start of the
// text if the match lies at 40 or earlier, and runs for at most 120 characters. A leading "…"
// appears when something was dropped in front and is not counted in the 120; a cut at the end
// leaves no mark.
TEST(SearchSnippet, CutsAroundTheMatchInCharacters) {
  const std::string filler = "一二三四五六七八九十";  // ten characters of three bytes each
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // 100 characters but 300 bytes, so a position counted in bytes would give a visibly different
  // snippet.
  const std::string before_100 = repeat(filler, 10);
  const std::string tail = repeat(filler, 20);
  // The match at character 100 gives a start of 100 - 40 = 60. The expected text below reaches it
  // with substr(60 * 3), as each character in front takes three bytes.
  const std::string at_100 = before_100 + "Needle" + tail;
  // Sixty eszetts fold to 120 letters: the match sits at character 60 of the text itself.
  const std::string eszetts = repeat("ß", 60) + "TARGET" + repeat("x", 200);
  struct Case {
    const char* name;
    std::string text;
    std::string query;
    std::string expected;
  };
  // The 120 - 46 in several rows is what remains after 40 characters of lead and the 6 letters of
  // the match. In the last row ß is character 101 and folds to "ss"; "sz" begins at its second s,
  // so the match is mapped back to the whole ß. The start is 101 - 40 = 61, leaving 40 of the y
  // before "ßz".
  const std::vector<Case> cases = {
      {"match at 10: from the start, no ellipsis", repeat("a", 10) + "Needle" + repeat("b", 200), "needle",
       text::cut(repeat("a", 10) + "Needle" + repeat("b", 200), 120)},
      {"match at 100: ellipsis and 120 characters from 60", at_100, "needle",
       "…" + text::cut(at_100.substr(60 * 3), 120)},
      {"match at 40: from the start", repeat("a", 40) + "Needle" + repeat("b", 200), "needle",
       text::cut(repeat("a", 40) + "Needle", 120) + repeat("b", 120 - 46)},
      {"match at 41: one character dropped", repeat("a", 41) + "Needle" + repeat("b", 200), "needle",
       "…" + repeat("a", 40) + "Needle" + repeat("b", 120 - 46)},
      {"no match: the first 120 characters", tail, "absent", text::cut(tail, 120)},
      {"short text", "Needle", "needle", "Needle"},
      {"lengths changed by folding before the match", eszetts, "target",
       "…" + repeat("ß", 40) + "TARGET" + repeat("x", 120 - 46)},
      {"match inside a folded character", "x" + repeat("y", 100) + "ßz", "sz", "…" + repeat("y", 40) + "ßz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is passed as stored and only the query is folded beforehand: search_snippet expects
    // a folded query and gives back the original spelling.
    EXPECT_EQ(api::search_snippet(c.text, api::fold_for_search(c.query)), c.expected);
  }
}

TEST(SearchSnippet, FoldsLikeTheSharedCaseFolding) {
  // Values where full folding differs from a simple letter-by-letter lower-casing: ß, İ and the
  // ligature ﬁ each fold to more than one character, and ǅ is a title-case letter. The Chinese
  // sample checks that characters without case pass through unchanged.
  for (const char* value : {"Straße", "ΟΔΟΣ", "İstanbul", "ﬁle", "鱼类 ABC", "ǅ"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(api::fold_for_search(value), text::casefold(value));
  }
}

TEST_F(OverviewTest, AFileGivesOneResultFromItsFirstMatchingSection) {
  std::string file_id = new_id();
  // The file record below has no extraction of its own, so the search has to find these sections
  // through the file id. Three of the four match, yet the file gives one result, with its snippet
  // from the second section.
  store->write_extraction_file(file_id,
                               extraction({section("第 1 页", "nothing here"), section("第 2 页", "first needle"),
                                           section("第 3 页", "second needle"), section("第 4 页", "third needle")}));
  Json course = {{"id", "c1"}, {"name", "C"}, {"files", Json::array({{{"id", file_id}, {"name", "a.pdf"}}})}};
  write_document(Json::array({{{"id", "p1"}, {"name", "P"}, {"courses", Json::array({course})}}}));
  Json results = search("needle")["results"];
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["snippet"], "first needle");
}

TEST_F(OverviewTest, ReadsTheEmbeddedExtractionFirstAndSeesSidecarChanges) {
  std::string embedded_id = new_id();
  std::string sidecar_id = new_id();
  // Both files get a sidecar, but only one should be read. The first file also embeds an
  // extraction with a section, which takes precedence; the second embeds one with an empty section
  // list, which does not count, so its sidecar is used.
  store->write_extraction_file(embedded_id, extraction({section("全文", "sidecar words")}));
  store->write_extraction_file(sidecar_id, extraction({section("全文", "alpha words")}));
  Json files = Json::array(
      {{{"id", embedded_id}, {"name", "old.pdf"}, {"extraction", extraction({section("全文", "inline words")})}},
       {{"id", sidecar_id}, {"name", "new.pdf"}, {"extraction", extraction(Json::array())}}});
  write_document(
      Json::array({{{"id", "p1"}, {"name", "P"}, {"courses", Json::array({{{"id", "c"}, {"files", files}}})}}}));

  auto titles = [&](const std::string& query) {
    std::vector<std::string> out;
    // The answer needs a name: looping directly over search(query)["results"] would keep a
    // reference into a temporary that may already be destroyed.
    const Json answer = search(query);
    for (const Json& hit : answer["results"]) out.push_back(hit["title"]);
    return out;
  };
  // "words" occurs in both extractions and in both sidecars, so two hits also show that no file is
  // reported twice.
  EXPECT_EQ(titles("words"), (std::vector<std::string>{"文件：old.pdf", "文件：new.pdf"}));
  EXPECT_TRUE(titles("sidecar").empty()) << "an embedded extraction with sections wins";
  EXPECT_EQ(titles("alpha"), std::vector<std::string>{"文件：new.pdf"});

  // Rewritten between searches: the next search reads the new text, also when the size stays.
  store->write_extraction_file(sidecar_id, extraction({section("全文", "omega words")}));
  fs::path sidecar = store->extraction_dir() / (sidecar_id + ".json");
  // Moves the file time two seconds on, so that the rewrite is visible in the time even where the
  // file system's clock is too coarse to separate two quick writes.
  fs::last_write_time(sidecar, fs::last_write_time(sidecar) + std::chrono::seconds(2));
  EXPECT_TRUE(titles("alpha").empty());
  EXPECT_EQ(titles("omega"), std::vector<std::string>{"文件：new.pdf"});
  // This time the file time is left as the write set it, and the longer text changes the size.
  store->write_extraction_file(sidecar_id, extraction({section("全文", "a much longer text of beta")}));
  EXPECT_EQ(titles("beta"), std::vector<std::string>{"文件：new.pdf"});
  // With the sidecar gone only the empty embedded list is left, so text read by an earlier search
  // must not turn up again.
  fs::remove(sidecar);
  EXPECT_TRUE(titles("beta").empty());
}

TEST_F(OverviewTest, KeepsTheFirstSixtyResults) {
  Json notes = Json::array();
  // Ten more matches than the limit of 60, with numbered titles that show which ones were kept.
  for (int i = 0; i < 70; ++i) notes.push_back({{"title", "note " + std::to_string(i)}, {"body", "match"}});
  write_document(
      Json::array({{{"id", "p1"}, {"name", "P"}, {"courses", Json::array({{{"id", "c"}, {"notes", notes}}})}}}));
  Json answer = search("MATCH");
  ASSERT_EQ(answer["results"].size(), 60u);
  // The message counts the results returned, not the 70 notes that match.
  EXPECT_EQ(answer["message"], "找到 60 条结果");
  // Index 59 is note 59, so the cap keeps the first sixty in stored order and drops notes 60 to
  // 69.
  EXPECT_EQ(answer["results"][59]["title"], "笔记：note 59");
}

TEST_F(OverviewTest, WeeklyReportsOfOneDayLeaveTheLastText) {
  Json first = plain(overview.export_weekly_report("# 第一版"));
  Json second = plain(overview.export_weekly_report("# 第二版"));
  // The name contains nothing but the local date, so a second export on the same day has the same
  // path and replaces the first.
  const fs::path report = data / "reports" / ("weekly-report-" + local_date() + ".md");
  EXPECT_EQ(first, Json({{"ok", true}, {"message", "已打开文件"}}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(read_text(report), "# 第二版");
  // Counting the entries shows that the second export left no numbered copy or temporary file
  // beside the report.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data / "reports")) ++files;
  EXPECT_EQ(files, 1);
  // Each export hands the report to the opener, also when it overwrites an existing one.
  EXPECT_EQ(opened, (std::vector<std::string>{report.string(), report.string()}));
}

TEST_F(OverviewTest, AWeeklyReportThatCannotBeWrittenSaysWhy) {
  // A plain file takes the name of the reports folder, so the folder cannot be created and the
  // write has to fail.
  write_text(data / "reports", "a file where the folder belongs");
  Json answer = plain(overview.export_weekly_report("# 周报"));
  EXPECT_EQ(answer["ok"], false);
  // rfind with position 0 tests for a prefix. The reason after it is left open and printed if the
  // check fails.
  EXPECT_EQ(answer["message"].get<std::string>().rfind("报告写入失败：", 0), 0u) << answer;
  // A report that was not written must not be handed to the opener.
  EXPECT_TRUE(opened.empty());
}

TEST_F(OverviewTest, OpensExistingFilesAndFoldersWithTheDefaultProgram) {
  const fs::path file = dir / "notes.txt";
  const fs::path folder = dir / "folder";
  write_text(file, "x");
  fs::create_directories(folder);
  struct Case {
    // The expected answer and the opener's target are separate fields because a refusal can come
    // from two places: the path check, where nothing is opened, or the opener itself, where the
    // target was handed over and recorded.
    const char* name;
    std::function<Json()> call;
    bool opener_works;
    Json expected;
    std::string opened;  // empty: nothing handed to the opener
  };
  // A path must exist and be of the right kind before the opener is called: a folder given as a
  // file, or a file given as a folder, gets the same answer as one that is gone. An empty file
  // path is refused the same way. The data folder is created when needed, so it has no such case.
  const std::vector<Case> cases = {
      {"file",
       [&] { return overview.open_local_file(file.string()); },
       true,
       {{"ok", true}, {"message", "已打开文件"}},
       file.string()},
      {"file path naming a folder",
       [&] { return overview.open_local_file(folder.string()); },
       true,
       {{"ok", false}, {"message", "原文件已移动或不存在"}},
       ""},
      {"missing file",
       [&] { return overview.open_local_file((dir / "gone.txt").string()); },
       true,
       {{"ok", false}, {"message", "原文件已移动或不存在"}},
       ""},
      {"empty file path",
       [&] { return overview.open_local_file(""); },
       true,
       {{"ok", false}, {"message", "原文件已移动或不存在"}},
       ""},
      {"file the opener cannot start",
       [&] { return overview.open_local_file(file.string()); },
       false,
       {{"ok", false}, {"message", "无法使用系统默认程序打开文件"}},
       file.string()},
      {"folder",
       [&] { return overview.open_local_folder(folder.string()); },
       true,
       {{"ok", true}, {"message", "已打开文件夹"}},
       folder.string()},
      {"folder path naming a file",
       [&] { return overview.open_local_folder(file.string()); },
       true,
       {{"ok", false}, {"message", "文件夹已移动或不存在"}},
       ""},
      {"folder the opener cannot start",
       [&] { return overview.open_local_folder(folder.string()); },
       false,
       {{"ok", false}, {"message", "无法打开文件夹"}},
       folder.string()},
      {"data folder, created first",
       [&] { return overview.open_data_folder(); },
       true,
       {{"ok", true}, {"message", "已打开数据文件夹"}},
       data.string()},
      {"data folder the opener cannot start",
       [&] { return overview.open_data_folder(); },
       false,
       {{"ok", false}, {"message", "无法打开数据文件夹"}},
       data.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list grows with each call, so it is emptied to let every case see only its own target.
    opened.clear();
    opener_works = c.opener_works;
    EXPECT_EQ(c.call(), c.expected);
    // An empty string in the table stands for no call at all; otherwise exactly one target is
    // expected.
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  }
  EXPECT_TRUE(fs::is_directory(data));
}

TEST_F(OverviewTest, FullScreenNeedsTheMainWindow) {
  // Nothing is attached yet, so the answer must come back without a window being touched.
  EXPECT_EQ(overview.toggle_fullscreen(), Json({{"ok", false}, {"message", "主窗口尚未准备完成"}}));
  auto window = std::make_shared<FullscreenWindow>();
  main_window->attach(window);
  // Success has an empty message rather than none, so the key is present in both outcomes.
  EXPECT_EQ(overview.toggle_fullscreen(), Json({{"ok", true}, {"message", ""}}));
  EXPECT_EQ(overview.toggle_fullscreen(), Json({{"ok", true}, {"message", ""}}));
  EXPECT_EQ(window->toggles, 2);
  // Attaching again replaces the first window. The exception from the new one is turned into an
  // answer.
  main_window->attach(std::make_shared<FullscreenWindow>(true));
  EXPECT_EQ(overview.toggle_fullscreen(), Json({{"ok", false}, {"message", "无法切换全屏"}}));
}

TEST_F(OverviewTest, SampleDataFillsAnEmptyWorkspaceExactly) {
  Json answer = plain(overview.import_sample_data());
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["message"], "已导入示例课程：包含笔记、闪卡、任务、术语、论文与知识导图");
  // The answer holds the public form of what the store now contains, so the caller can show the
  // new course without asking again.
  EXPECT_EQ(answer["projects"], api::public_projects(store->get_all()));

  // Read back from the store, so the checks below cover what was saved and not merely what was
  // answered. The references project and course point into this value, which therefore has to
  // outlive them.
  Json projects = store->get_all();
  ASSERT_EQ(projects.size(), 1u);
  const Json& project = projects[0];
  EXPECT_EQ(project["name"], "示例课程 · 鱼类免疫学");
  ASSERT_EQ(project["courses"].size(), 1u);
  const Json& course = project["courses"][0];
  EXPECT_EQ(course["name"], "鱼类免疫学");

  ASSERT_EQ(course["notes"].size(), 2u);
  struct NoteCase {
    const char* title;
    const char* body;
    Json tags;
  };
  const std::vector<NoteCase> notes = {
      {"先天免疫概述",
       "**先天免疫**是鱼类抵御病原的第一道防线。\n\n- 黏液层：物理屏障\n- 吞噬细胞：清除病原\n- "
       "补体系统：协助吞噬\n\n> 重点：先天免疫无记忆性，应答快。",
       Json::array()},
      {"补体系统",
       "补体是先天免疫的重要组成部分。\n\n补体激活后通过**调理作用**帮助吞噬细胞清除病原，还可直接裂解部分病原。",
       Json::array({"考试重点"})},
  };
  for (size_t i = 0; i < notes.size(); ++i) {
    // The sample notes look like ones entered by hand: the type is manual and the source is null.
    const Json& note = course["notes"][i];
    EXPECT_EQ(note["title"], notes[i].title);
    EXPECT_EQ(note["body"], notes[i].body);
    EXPECT_EQ(note["type"], "manual");
    EXPECT_TRUE(note["source"].is_null());
    EXPECT_EQ(note["tags"], notes[i].tags);
  }

  // Reduces a list to two string fields so that one comparison covers the number, the order and
  // the text of its items. Every item must hold both keys as strings, because indexing a const
  // Json with a missing key is not allowed.
  auto pairs = [](const Json& list, const char* a, const char* b) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json& item : list) out.emplace_back(item[a], item[b]);
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(pairs(course["flashcards"], "front", "back"),
            (Pairs{{"先天免疫有哪些特点？", "应答快、无记忆性、是抵御病原的第一道防线。"},
                   {"补体系统的作用？", "调理作用帮助吞噬细胞清除病原，可裂解部分病原。"},
                   {"鱼类免疫系统的主要屏障？", "黏液层、吞噬细胞、补体系统等构成先天防线。"}}));
  // A task without a deadline holds an empty due_date, not a null.
  EXPECT_EQ(pairs(course["tasks"], "title", "due_date"),
            (Pairs{{"完成免疫学章节复习", "2026-12-20"}, {"整理考试重点笔记", ""}}));
  EXPECT_EQ(pairs(course["glossary"], "term", "definition"),
            (Pairs{{"先天免疫", "机体与生俱来的、无记忆性的防御能力。"},
                   {"补体系统", "参与先天免疫的一组血清蛋白，协助吞噬与裂解病原。"}}));

  ASSERT_EQ(project["papers"].size(), 1u);
  const Json& paper = project["papers"][0];
  EXPECT_EQ(paper["title"], "Fish mucosal immunity: an overview");
  EXPECT_EQ(paper["authors"], "示例作者");
  EXPECT_EQ(paper["journal"], "Aquaculture Research");
  EXPECT_EQ(paper["year"], "2026");
  EXPECT_EQ(paper["abstract"], "鱼类黏膜免疫是抵御病原的第一道防线，黏膜相关淋巴组织在局部免疫应答中发挥关键作用。");
  EXPECT_EQ(paper["source"], "Crossref");
  // The ids are made at import time, so the link can only be checked against the id of the course,
  // not against a fixed value.
  EXPECT_EQ(paper["course_id"], course["id"]);
  // The import leaves these two lists empty.
  EXPECT_TRUE(project["research_tasks"].empty());
  EXPECT_TRUE(course["mind_map"].empty());
}

TEST_F(OverviewTest, SampleDataRefusesAWorkspaceWithAProjectAndChangesNothing) {
  store->create_project(Json("Mine"));
  // The file is compared as text, so even a rewrite that only changed its layout would show up.
  const std::string before = read_text(store->path());
  EXPECT_EQ(plain(overview.import_sample_data()),
            Json({{"ok", false}, {"message", "已有学习数据，示例课程不会覆盖现有内容（可先清空数据再导入）"}}));
  EXPECT_EQ(read_text(store->path()), before);
  // A second import after a first is refused the same way.
  TempDir other;
  // A separate store in its own folder, because the fixture's store already has a project. The
  // folder is declared first and so outlives the store.
  auto fresh = std::make_shared<WorkspaceStore>(other / "workspace.json");
  OverviewService empty{std::make_shared<api::WorkspaceEnvelope>(fresh), main_window,
                        [](const std::string&) { return true; }};
  // The first import succeeds and leaves a project behind, and that project is enough to refuse
  // the second. The final count of 1 confirms that the refused call added nothing.
  EXPECT_EQ(empty.import_sample_data()["ok"], true);
  EXPECT_EQ(empty.import_sample_data()["ok"], false);
  EXPECT_EQ(fresh->get_all().size(), 1u);
}
