// The learning-space methods as the page and the headless driver reach them: every name is
// wired to its service, and the driver runs them in one process and across processes.
#include <gtest/gtest.h>

#include "shell/desktop_api.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using namespace mirandel::testing;
using shell::DesktopApi;

TEST(LearningMethods, EveryLearningMethodIsWired) {
  TempDir dir;
  // Designated initializers must follow the order in which the fields are declared. Collaborators
  // not named here keep their defaults.
  DesktopApi api{{.search = std::make_shared<search::SearchCoordinator>(),
                  .history = std::make_shared<search::HistoryStore>(50, dir / "history.json"),
                  .favorites = std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"),
                  .workspace = std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json")}};
  // The list is kept by hand, so a new learning method is covered only once its name is added
  // here.
  const char* methods[] = {
      "add_course_files",   "create_folder",      "rename_folder",        "delete_folder",      "move_file_to_folder",
      "delete_course_file", "unlink_course_file", "add_course_note",      "update_course_note", "update_note_tags",
      "delete_course_note", "add_mind_map_node",  "rename_mind_map_node", "move_mind_map_node", "delete_mind_map_node",
      "bootstrap_mind_map", "add_flashcard",      "delete_flashcard",     "review_flashcard",   "generate_flashcards",
      "add_task",           "toggle_task",        "delete_task",          "add_term",           "delete_term",
  };
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(DesktopApi::is_exposed(method));
    // Without arguments each method must refuse, and the wording is left open. The refusal only
    // has to differ from the not-available answer, which would mean that no service stands behind
    // the name.
    Json answer = api.call(method, Json::array());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer, shell::not_available_answer(method));
  }
}

TEST(LearningCli, DrivesTheLearningMethods) {
  TempDir data;
  write_text(data / "src" / "lecture.pdf", "pdf");
  // Each run starts a new process, so projects, courses and notes pass from one run to the next
  // only through the data folder. Batch input goes through a file that is overwritten each time.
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
  // Arguments are JSON, so a text needs its double quotes. The single quotes around them keep the
  // shell from removing them.
  Json projects = run("call create_project '\"P\"'")[0]["projects"];
  std::string p = projects[0]["id"];
  std::string c = run("call create_course '\"" + p + "\"' '\"C\"'")[0]["projects"][0]["courses"][0]["id"];
  std::string ids = "'\"" + p + "\"' '\"" + c + "\"'";

  Json added = run("--choose '" + (data / "src" / "lecture.pdf").string() + "' call add_course_files " + ids)[0];
  EXPECT_EQ(added["message"], "已添加 1 个文件");
  // A cancelled dialog is an answer of its own, and the process still exits with code 0, as `run`
  // checks.
  EXPECT_EQ(run("--cancel-dialogs call add_course_files " + ids)[0]["cancelled"], true);

  std::string pc = "\"" + p + "\", \"" + c + "\"";
  // The order matters: cards are generated from the note saved by the line before, whose single
  // long paragraph gives exactly one card.
  std::vector<Json> answers =
      run("batch", "[\"add_course_note\", " + pc +
                       ", \"笔记\", \"这是一个足够长的段落，能够生成一张学习卡片来帮助复习。答案在后。\"]\n"
                       "[\"generate_flashcards\", " +
                       pc +
                       "]\n"
                       "[\"create_folder\", " +
                       pc +
                       ", \"..\"]\n"
                       "[\"add_task\", " +
                       pc + ", \"任务\", \"2025-03-01\"]\n");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0]["message"], "笔记已保存到当前课程");
  EXPECT_EQ(answers[1]["generated"], 1);
  // A folder named `..` is refused, and the refusal does not end the batch: the task on the next
  // line is still added.
  EXPECT_EQ(answers[2]["message"], "无法在磁盘创建文件夹");
  EXPECT_EQ(answers[3]["message"], "任务已添加");
}
