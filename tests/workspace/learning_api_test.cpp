// The page's methods for the learning space: the file dialog of add_course_files, the answers
// of the workspace-change wrappers, local flashcard generation, and the headless driver.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "support/shell_command.h"
#include "shell/desktop_api.h"
#include "shell/headless_window.h"
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;
using shell::DesktopApi;

namespace {

// A window whose file dialog records its filters, or fails to open.
class RecordingWindow : public shell::HeadlessWindow {
 public:
  RecordingWindow(std::vector<std::string> chosen, bool fail) : HeadlessWindow(std::move(chosen), false), fail_(fail) {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                           const std::vector<shell::FileFilter>& filters,
                                                           bool multiple) override {
    if (fail_) throw std::runtime_error("no display");
    filters_seen = filters;
    multiple_seen = multiple;
    return HeadlessWindow::open_file_dialog(title, filters, multiple);
  }
  std::vector<shell::FileFilter> filters_seen;
  bool multiple_seen = false;

 private:
  bool fail_;
};

struct LearningApiTest : CourseFixture {
  std::shared_ptr<WorkspaceStore> shared{std::shared_ptr<WorkspaceStore>(), &store};
  DesktopApi api{nullptr, nullptr, nullptr, shared};

  Json call(const std::string& method, Json args) { return api.call(method, args); }
  std::string message(const std::string& method, Json args) { return call(method, std::move(args))["message"]; }
};

}  // namespace

TEST_F(LearningApiTest, EveryLearningMethodIsWired) {
  const char* methods[] = {
      "add_course_files",     "create_folder",        "rename_folder",       "delete_folder",
      "move_file_to_folder",  "delete_course_file",   "unlink_course_file",  "add_course_note",
      "update_course_note",   "update_note_tags",     "delete_course_note",  "add_mind_map_node",
      "rename_mind_map_node", "move_mind_map_node",   "delete_mind_map_node", "bootstrap_mind_map",
      "add_flashcard",        "delete_flashcard",     "review_flashcard",    "generate_flashcards",
      "add_task",             "toggle_task",          "delete_task",         "add_term",
      "delete_term",
  };
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(DesktopApi::is_exposed(method));
    Json answer = call(method, Json::array());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer, shell::not_available_answer(method));
  }
}

TEST_F(LearningApiTest, AddCourseFilesUsesTheMainWindowsDialog) {
  write_text(dir / "user" / "a.pdf", "a");
  write_text(dir / "user" / "b.txt", "b");
  Json ids = Json::array({project_id, course_id});
  EXPECT_EQ(message("add_course_files", ids), "主窗口尚未准备完成");

  api.attach_main_window(std::make_shared<shell::HeadlessWindow>(std::vector<std::string>{}, true));
  Json cancelled = call("add_course_files", ids);
  EXPECT_EQ(cancelled["ok"], true);
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_TRUE(cancelled["projects"].is_array());
  EXPECT_FALSE(cancelled.contains("message"));

  auto window = std::make_shared<RecordingWindow>(
      std::vector<std::string>{(dir / "user" / "a.pdf").string(), (dir / "user" / "b.txt").string()}, false);
  api.attach_main_window(window);
  Json added = call("add_course_files", ids);
  EXPECT_EQ(added["ok"], true);
  EXPECT_EQ(added["cancelled"], false);
  EXPECT_EQ(added["message"], "已添加 2 个文件");
  EXPECT_EQ(added["projects"][0]["courses"][0]["files"].size(), 2u);
  EXPECT_TRUE(window->multiple_seen);
  ASSERT_EQ(window->filters_seen.size(), 2u);
  EXPECT_EQ(window->filters_seen[0].name, "学习资料 (*.pdf;*.ppt;*.pptx;*.doc;*.docx;*.txt;*.md;*.png;*.jpg;*.jpeg)");
  EXPECT_EQ(window->filters_seen[1].name, "所有文件 (*.*)");

  Json again = call("add_course_files", ids);
  EXPECT_EQ(again["message"], "所选文件已在课程中");
  EXPECT_EQ(again["cancelled"], false);
  EXPECT_EQ(message("add_course_files", Json::array({project_id, "nope"})), "找不到该课程，请刷新后重试");

  api.attach_main_window(std::make_shared<RecordingWindow>(std::vector<std::string>{}, true));
  EXPECT_EQ(message("add_course_files", ids), "文件选择窗口打开失败，请稍后重试");
}

TEST_F(LearningApiTest, WrappersAnswerWithTheirMessages) {
  const std::string p = project_id, c = course_id;
  write_text(dir / "user" / "a.pdf", "a");
  store.add_files(p, c, {(dir / "user" / "a.pdf").string()});
  std::string file = course()["files"][0]["id"];

  struct Step {
    std::string method;
    std::function<Json()> args;
    bool ok;
    std::string message;
  };
  // Ids of records made by earlier steps are looked up when the step runs.
  auto last = [this](const char* key) { return course()[key].back()["id"].get<std::string>(); };
  const Step steps[] = {
      {"create_folder", [&] { return Json::array({p, c, "第一章"}); }, true, "文件夹已创建"},
      {"rename_folder", [&] { return Json::array({p, c, last("folders"), "第二章"}); }, true, "文件夹已重命名"},
      {"move_file_to_folder", [&] { return Json::array({p, c, file, last("folders")}); }, true, "文件已移动"},
      {"move_file_to_folder", [&] { return Json::array({p, c, file, ""}); }, false, "找不到该文件夹"},
      {"move_file_to_folder", [&] { return Json::array({p, c, file, nullptr}); }, true, "文件已移动"},
      {"delete_folder", [&] { return Json::array({p, c, last("folders")}); }, true, "文件夹已删除"},
      {"unlink_course_file", [&] { return Json::array({p, c, file}); }, true, "已从软件中移除文件（磁盘文件已保留）"},
      {"delete_course_file", [&] { return Json::array({p, c, file}); }, false, "找不到该课程文件，请刷新后重试"},
      {"add_course_note", [&] { return Json::array({p, c, "标题", "正文"}); }, true, "笔记已保存到当前课程"},
      {"update_course_note", [&] { return Json::array({p, c, last("notes"), "新标题", "新正文"}); }, true, "笔记已更新"},
      {"update_note_tags", [&] { return Json::array({p, c, last("notes"), Json::array({"a"})}); }, true, "标签已更新"},
      {"delete_course_note", [&] { return Json::array({p, c, last("notes")}); }, true, "笔记已删除"},
      {"add_course_note", [&] { return Json::array({p, c, "", "正文"}); }, false, "请输入笔记标题"},
      {"add_flashcard", [&] { return Json::array({p, c, "问题？", "答案"}); }, true, "卡片已添加"},
      {"review_flashcard", [&] { return Json::array({p, c, last("flashcards"), true, "t1"}); }, true, "已记录你的掌握情况"},
      {"review_flashcard", [&] { return Json::array({p, c, last("flashcards"), true, "t1"}); }, true, "已记录你的掌握情况"},
      {"delete_flashcard", [&] { return Json::array({p, c, last("flashcards")}); }, true, "卡片已删除"},
      {"add_task", [&] { return Json::array({p, c, "任务"}); }, true, "任务已添加"},
      {"toggle_task", [&] { return Json::array({p, c, last("tasks")}); }, true, "任务状态已更新"},
      {"delete_task", [&] { return Json::array({p, c, last("tasks")}); }, true, "任务已删除"},
      {"add_term", [&] { return Json::array({p, c, "熵", "混乱程度"}); }, true, "术语已添加"},
      {"delete_term", [&] { return Json::array({p, c, last("glossary")}); }, true, "术语已删除"},
      {"add_mind_map_node", [&] { return Json::array({p, c, "大"}); }, true, "大模块已添加，现在可将小模块拖放到这里"},
      {"add_mind_map_node", [&] { return Json::array({p, c, "小", "", "small"}); }, true,
       "小模块已添加，可拖放到任意大模块下"},
      {"move_mind_map_node", [&] { return Json::array({p, c, last("mind_map"), course()["mind_map"][0]["id"]}); }, true,
       "小模块位置已更新"},
      {"rename_mind_map_node", [&] { return Json::array({p, c, last("mind_map"), "改名"}); }, true, "知识节点已更新"},
      {"delete_mind_map_node", [&] { return Json::array({p, c, course()["mind_map"][0]["id"]}); }, true,
       "知识节点及其子节点已删除"},
      {"bootstrap_mind_map", [&] { return Json::array({p, c}); }, true, "已根据论文标题和笔记建立初始知识框架"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method + " " + step.message);
    Json answer = call(step.method, step.args());
    EXPECT_EQ(answer["ok"], step.ok);
    EXPECT_EQ(answer["message"], step.message);
    EXPECT_EQ(answer.contains("projects"), step.ok);
  }
  // Everything made above was deleted again; the bootstrap made the root alone.
  EXPECT_TRUE(course()["flashcards"].empty());
  EXPECT_EQ(course()["mind_map"].size(), 1u);
}

TEST_F(LearningApiTest, GenerateFlashcardsAnswers) {
  store.add_note(project_id, course_id, Json("n"), Json("这是一个足够长的段落，可以生成一张学习卡片用来复习。"));
  struct Case {
    Json source;
    int generated;
    std::string message;
  };
  const Case cases[] = {
      {nullptr, 1, "已从课程笔记生成 1 张卡片（问题=首句，答案=完整段落）"},
      {" Notes ", 0, "课程笔记没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
      {"files", 0, "课程文件没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
      {"PAPERS", 0, "课程论文没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
      {"bogus", 0, "课程笔记没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.dump());
    Json answer = call("generate_flashcards", Json::array({project_id, course_id, c.source}));
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["generated"], c.generated);
    EXPECT_EQ(answer["message"], c.message);
    EXPECT_EQ(answer["projects"][0]["courses"][0]["flashcards"].size(), 1u);
  }
  Json failed = call("generate_flashcards", Json::array({project_id, "nope"}));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["message"], "找不到该课程，请刷新后重试");
}

TEST(LearningCli, DrivesTheLearningMethods) {
  TempDir data;
  write_text(data / "src" / "lecture.pdf", "pdf");
  auto run = [&](const std::string& args, const std::string& input = "") {
    std::string command = "LOCALAPPDATA='" + data.path().string() + "' " + MIRANDEL_CLI_PATH + " " + args;
    if (!input.empty()) {
      write_text(data / "input", input);
      command += " < '" + (data / "input").string() + "'";
    }
    auto [code, out] = mirandel::testing::run_shell(command);
    EXPECT_EQ(code, 0) << args;
    return mirandel::testing::json_lines(out);
  };
  Json projects = run("call create_project '\"P\"'")[0]["projects"];
  std::string p = projects[0]["id"];
  std::string c = run("call create_course '\"" + p + "\"' '\"C\"'")[0]["projects"][0]["courses"][0]["id"];
  std::string ids = "'\"" + p + "\"' '\"" + c + "\"'";

  Json added = run("--choose '" + (data / "src" / "lecture.pdf").string() + "' call add_course_files " + ids)[0];
  EXPECT_EQ(added["message"], "已添加 1 个文件");
  EXPECT_EQ(run("--cancel-dialogs call add_course_files " + ids)[0]["cancelled"], true);

  std::string pc = "\"" + p + "\", \"" + c + "\"";
  std::vector<Json> answers = run("batch", "[\"add_course_note\", " + pc + ", \"笔记\", \"这是一个足够长的段落，能够生成一张学习卡片来帮助复习。\"]\n"
                                           "[\"generate_flashcards\", " + pc + "]\n"
                                           "[\"create_folder\", " + pc + ", \"..\"]\n"
                                           "[\"add_task\", " + pc + ", \"任务\", \"2025-03-01\"]\n");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0]["message"], "笔记已保存到当前课程");
  EXPECT_EQ(answers[1]["generated"], 1);
  EXPECT_EQ(answers[2]["message"], "无法在磁盘创建文件夹");
  EXPECT_EQ(answers[3]["message"], "任务已添加");
}
