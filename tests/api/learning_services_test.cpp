// The learning-space services, each built alone on a workspace store: the file dialog of
// add_course_files, the answers of the workspace-change wrappers and local flashcard
// generation.
#include "api/course_files_service.h"
#include "api/flashcards_service.h"
#include "api/mind_map_service.h"
#include "api/notes_service.h"
#include "api/tasks_terms_service.h"
#include "support/plain_answer.h"
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;
using api::CourseFilesService;
using api::FlashcardsService;
using api::MindMapService;
using api::NotesService;
using api::TasksTermsService;

namespace {

// A window whose file dialog answers with the given paths (none: cancelled), records its
// filters, or fails to open.
class RecordingWindow : public api::WebWindow {
 public:
  // Failure wins over the paths: with fail set, the dialog throws whatever chosen holds. An empty
  // list stands for a cancelled dialog, so this window cannot play one that succeeds with no
  // paths.
  RecordingWindow(std::vector<std::string> chosen, bool fail) : chosen_(std::move(chosen)), fail_(fail) {}
  void load_url(const std::string&) override {}
  std::string current_url() override { return ""; }
  Json evaluate_script(const std::string&, double) override { return nullptr; }
  void run_script(const std::string&) override {}
  void show() override {}
  void hide() override {}
  void set_title(const std::string&) override {}
  void toggle_fullscreen() override {}
  void on_loaded(std::function<void()>) override {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string&,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override {
    // Thrown before anything is recorded, so filters_seen and multiple_seen keep their earlier
    // values after a failed call.
    if (fail_) throw std::runtime_error("no display");
    filters_seen = filters;
    multiple_seen = multiple;
    if (chosen_.empty()) return std::nullopt;
    return chosen_;
  }
  std::optional<std::string> save_file_dialog(const std::string&, const std::string&,
                                              const std::vector<api::FileFilter>&) override {
    return std::nullopt;
  }
  // Each call that does not throw overwrites both records, so they describe the latest one. A test
  // must keep its own pointer to the window to read them.
  std::vector<api::FileFilter> filters_seen;
  bool multiple_seen = false;

 private:
  std::vector<std::string> chosen_;
  bool fail_;
};

struct LearningServicesTest : CourseFixture {
  // The fixture already owns store, so the envelope must not delete it. The aliasing constructor
  // on an empty shared_ptr gives a pointer to store with no owner behind it, and its copies never
  // free the object. It stays valid because store belongs to the base class, which is destroyed
  // after the members declared here.
  std::shared_ptr<api::WorkspaceEnvelope> envelope = std::make_shared<api::WorkspaceEnvelope>(
      std::shared_ptr<WorkspaceStore>(std::shared_ptr<WorkspaceStore>(), &store));
  // Starts with no window attached. The files service shares this slot, so a window attached later
  // in a test is the one its next call uses.
  std::shared_ptr<api::WindowSlot> main_window = std::make_shared<api::WindowSlot>();
  // The services are built from envelope and main_window, which must stay declared above them:
  // members are initialised in declaration order. Sharing one envelope means they all work on one
  // document.
  api::CourseFilesService files{envelope, main_window};
  api::NotesService notes{envelope};
  api::FlashcardsService cards{envelope};
  api::TasksTermsService tasks{envelope};
  api::MindMapService mind_map{envelope};
};

// A method declared with store_change over a store member that answers with something other
// than the document.
struct DraftsService : api::WorkspaceService {
  explicit DraftsService(std::shared_ptr<api::WorkspaceEnvelope> envelope) : WorkspaceService(std::move(envelope)) {}
  // store_change yields a callable that takes the service first and then the store member's own
  // arguments. The message is a template argument, so it is fixed at compile time and sent when
  // the change succeeds.
  static constexpr auto save_drafts =
      api::store_change<DraftsService, &WorkspaceStore::add_flashcard_drafts, "草稿已保存">;
};

}  // namespace

// The steps share one slot and one course, and their order counts: no window yet, a cancelled
// dialog, two new files, the same two again, an unknown course, and a dialog that throws.
TEST_F(LearningServicesTest, AddCourseFilesUsesTheMainWindowsDialog) {
  write_text(dir / "user" / "a.pdf", "a");
  write_text(dir / "user" / "b.txt", "b");
  EXPECT_EQ(files.add_course_files(project_id, course_id)["message"], "主窗口尚未准备完成");

  // The empty list makes the dialog answer nullopt. Cancelling counts as success: ok is true, the
  // projects are still sent, and there is no message to show.
  main_window->attach(std::make_shared<RecordingWindow>(std::vector<std::string>{}, false));
  Json cancelled = mirandel::testing::plain(files.add_course_files(project_id, course_id));
  EXPECT_EQ(cancelled["ok"], true);
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_TRUE(cancelled["projects"].is_array());
  EXPECT_FALSE(cancelled.contains("message"));

  // Kept in a variable because the filters and the multiple flag are read from it after the call.
  auto window = std::make_shared<RecordingWindow>(
      std::vector<std::string>{(dir / "user" / "a.pdf").string(), (dir / "user" / "b.txt").string()}, false);
  main_window->attach(window);
  Json added = mirandel::testing::plain(files.add_course_files(project_id, course_id));
  EXPECT_EQ(added["ok"], true);
  EXPECT_EQ(added["cancelled"], false);
  EXPECT_EQ(added["message"], "已添加 2 个文件");
  EXPECT_EQ(added["projects"][0]["courses"][0]["files"].size(), 2u);
  EXPECT_TRUE(window->multiple_seen);
  // ASSERT rather than EXPECT, since the next two lines index both entries.
  ASSERT_EQ(window->filters_seen.size(), 2u);
  EXPECT_EQ(window->filters_seen[0].name, "学习资料 (*.pdf;*.ppt;*.pptx;*.doc;*.docx;*.txt;*.md;*.png;*.jpg;*.jpeg)");
  EXPECT_EQ(window->filters_seen[1].name, "所有文件 (*.*)");

  // The same window is still attached and offers the same two paths, so both are duplicates. The
  // cancelled flag stays false, which tells this outcome from a closed dialog although neither
  // adds a file.
  Json again = files.add_course_files(project_id, course_id);
  EXPECT_EQ(again["message"], "所选文件已在课程中");
  EXPECT_EQ(again["cancelled"], false);
  // The window would still offer valid paths, so this refusal comes from the course id alone.
  EXPECT_EQ(files.add_course_files(project_id, "nope")["message"], "找不到该课程，请刷新后重试");

  // The runtime_error of the dialog has to come back as an ordinary answer with a message; if it
  // escaped, the test would fail with an exception.
  main_window->attach(std::make_shared<RecordingWindow>(std::vector<std::string>{}, true));
  EXPECT_EQ(files.add_course_files(project_id, course_id)["message"], "文件选择窗口打开失败，请稍后重试");
}

TEST_F(LearningServicesTest, WrappersAnswerWithTheirMessages) {
  const std::string p = project_id, c = course_id;
  write_text(dir / "user" / "a.pdf", "a");
  store.add_files(p, c, {(dir / "user" / "a.pdf").string()});
  // Copied out once because a later row needs the id after its record is gone: delete_course_file
  // runs after unlink_course_file and must answer that the file cannot be found.
  std::string file = course()["files"][0]["id"];

  struct Step {
    std::string method;
    std::function<Json()> call;
    bool ok;
    std::string message;
  };
  // Ids of records made by earlier steps are looked up when the step runs.
  auto last = [this](const char* key) { return course()[key].back()["id"].get<std::string>(); };
  // One sequence, not independent cases: each row works on what the rows above left in the store,
  // so moving a row changes which record last() picks. A folder id of "" is refused as unknown,
  // while nullopt is accepted as a move. The two review_flashcard rows send the same "t1" and must
  // get the same answer.
  const Step steps[] = {
      {"create_folder", [&] { return CourseFilesService::create_folder(files, p, c, "第一章"); }, true, "文件夹已创建"},
      {"rename_folder", [&] { return CourseFilesService::rename_folder(files, p, c, last("folders"), "第二章"); }, true,
       "文件夹已重命名"},
      {"move_file_to_folder",
       [&] { return CourseFilesService::move_file_to_folder(files, p, c, file, last("folders")); }, true, "文件已移动"},
      {"move_file_to_folder", [&] { return CourseFilesService::move_file_to_folder(files, p, c, file, ""); }, false,
       "找不到该文件夹"},
      {"move_file_to_folder", [&] { return CourseFilesService::move_file_to_folder(files, p, c, file, std::nullopt); },
       true, "文件已移动"},
      {"delete_folder", [&] { return CourseFilesService::delete_folder(files, p, c, last("folders")); }, true,
       "文件夹已删除"},
      {"unlink_course_file", [&] { return CourseFilesService::unlink_course_file(files, p, c, file); }, true,
       "已从软件中移除文件（磁盘文件已保留）"},
      {"delete_course_file", [&] { return CourseFilesService::delete_course_file(files, p, c, file); }, false,
       "找不到该课程文件，请刷新后重试"},
      {"add_course_note", [&] { return notes.add_course_note(p, c, "标题", "正文", std::nullopt, nullptr); }, true,
       "笔记已保存到当前课程"},
      {"update_course_note",
       [&] { return NotesService::update_course_note(notes, p, c, last("notes"), "新标题", "新正文"); }, true,
       "笔记已更新"},
      {"update_note_tags",
       [&] { return NotesService::update_note_tags(notes, p, c, last("notes"), Json::array({"a"})); }, true,
       "标签已更新"},
      {"delete_course_note", [&] { return NotesService::delete_course_note(notes, p, c, last("notes")); }, true,
       "笔记已删除"},
      {"add_course_note", [&] { return notes.add_course_note(p, c, "", "正文", std::nullopt, nullptr); }, false,
       "请输入笔记标题"},
      {"add_flashcard", [&] { return FlashcardsService::add_flashcard(cards, p, c, "问题？", "答案"); }, true,
       "卡片已添加"},
      {"review_flashcard", [&] { return cards.review_flashcard(p, c, last("flashcards"), true, "t1"); }, true,
       "已记录你的掌握情况"},
      {"review_flashcard", [&] { return cards.review_flashcard(p, c, last("flashcards"), true, "t1"); }, true,
       "已记录你的掌握情况"},
      {"delete_flashcard", [&] { return FlashcardsService::delete_flashcard(cards, p, c, last("flashcards")); }, true,
       "卡片已删除"},
      {"add_task", [&] { return TasksTermsService::add_task(tasks, p, c, "任务", nullptr); }, true, "任务已添加"},
      {"toggle_task", [&] { return TasksTermsService::toggle_task(tasks, p, c, last("tasks")); }, true,
       "任务状态已更新"},
      {"delete_task", [&] { return TasksTermsService::delete_task(tasks, p, c, last("tasks")); }, true, "任务已删除"},
      {"add_term", [&] { return TasksTermsService::add_term(tasks, p, c, "熵", "混乱程度"); }, true, "术语已添加"},
      {"delete_term", [&] { return TasksTermsService::delete_term(tasks, p, c, last("glossary")); }, true,
       "术语已删除"},
      {"add_mind_map_node", [&] { return mind_map.add_mind_map_node(p, c, "大", "", std::nullopt); }, true,
       "大模块已添加，现在可将小模块拖放到这里"},
      {"add_mind_map_node", [&] { return mind_map.add_mind_map_node(p, c, "小", "", "small"); }, true,
       "小模块已添加，可拖放到任意大模块下"},
      {"move_mind_map_node",
       [&] {
         // Here mind_map holds the big node at index 0 and the small one at the back, so the small
         // one goes under the big one. Deleting index 0 two rows further down therefore takes both
         // away.
         return MindMapService::move_mind_map_node(mind_map, p, c, last("mind_map"), course()["mind_map"][0]["id"], "",
                                                   "");
       },
       true, "小模块位置已更新"},
      {"rename_mind_map_node",
       [&] { return MindMapService::rename_mind_map_node(mind_map, p, c, last("mind_map"), "改名"); }, true,
       "知识节点已更新"},
      {"delete_mind_map_node",
       [&] { return MindMapService::delete_mind_map_node(mind_map, p, c, course()["mind_map"][0]["id"]); }, true,
       "知识节点及其子节点已删除"},
      {"bootstrap_mind_map", [&] { return MindMapService::bootstrap_mind_map(mind_map, p, c); }, true,
       "已根据论文标题和笔记建立初始知识框架"},
  };
  for (const Step& step : steps) {
    // Several rows share a method, such as the three for move_file_to_folder, so the expected
    // message is added to tell them apart in a failure.
    SCOPED_TRACE(step.method + " " + step.message);
    Json answer = step.call();
    EXPECT_EQ(answer["ok"], step.ok);
    EXPECT_EQ(answer["message"], step.message);
    // The document is sent exactly when the change was made; a refusal has no projects key.
    EXPECT_EQ(answer.contains("projects"), step.ok);
  }
  // Everything made above was deleted again; the bootstrap made the root alone.
  EXPECT_TRUE(course()["flashcards"].empty());
  EXPECT_EQ(course()["mind_map"].size(), 1u);
}

TEST_F(LearningServicesTest, AStoreChangeIgnoresWhatTheStoreMemberReturns) {
  DraftsService drafts(envelope);
  // The draft shows up inside projects, so the answer carries the document as it stands after the
  // store member has run.
  Json saved = mirandel::testing::plain(
      DraftsService::save_drafts(drafts, project_id, course_id, Json::array({Json{{"front", "问"}, {"back", "答"}}})));
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["message"], "草稿已保存");
  EXPECT_EQ(saved["projects"][0]["courses"][0]["flashcards"][0]["front"], "问");
  // An unknown course is refused even with no drafts to add. Comparing the whole object also shows
  // that nothing but ok and message is sent.
  EXPECT_EQ(DraftsService::save_drafts(drafts, project_id, "nope", Json::array()),
            (Json{{"ok", false}, {"message", "找不到该课程，请刷新后重试"}}));
}

TEST_F(LearningServicesTest, GenerateFlashcardsAnswers) {
  // The only material in this course: one note of one paragraph, enough for exactly one card.
  store.add_note(project_id, course_id, Json("n"),
                 Json("这是一个足够长的段落，可以生成一张学习卡片用来复习。答案在后。"));
  struct Case {
    Json source;
    int generated;
    std::string message;
  };
  // The order counts, as the rows share one course. Null means notes and makes the card. " Notes "
  // is trimmed and folded to the same source, whose card now exists, so it makes none. The course
  // has no files or papers. An unknown name falls back to notes, as its message shows.
  const Case cases[] = {
      {nullptr, 1, "已从课程笔记生成 1 张卡片（问题=首句，答案=完整段落）"},
      {" Notes ", 0, "课程笔记没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
      {"files", 0, "课程文件没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
      {"PAPERS", 0, "课程论文没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
      {"bogus", 0, "课程笔记没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.dump());
    Json answer = mirandel::testing::plain(cards.generate_flashcards(project_id, course_id, c.source));
    // Finding nothing to generate is still a success; the message carries the explanation.
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["generated"], c.generated);
    EXPECT_EQ(answer["message"], c.message);
    // The count stays at 1 from the first row on, so asking again for the notes adds no duplicate.
    EXPECT_EQ(answer["projects"][0]["courses"][0]["flashcards"].size(), 1u);
  }
  // Null would select the notes, so the refusal comes from the unknown course.
  Json failed = cards.generate_flashcards(project_id, "nope", nullptr);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["message"], "找不到该课程，请刷新后重试");
}
