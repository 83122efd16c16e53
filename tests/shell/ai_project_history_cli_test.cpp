// The project run history methods through the headless driver, on the store's file in the data
// folder.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
namespace fs = std::filesystem;

// Feeds five calls, one JSON array per line, to a single batch process and checks the five answer
// lines by position. The calls build on each other: two runs are stored, the deletes leave one,
// the clear leaves none, and both the last read and the file itself must then be empty.
// LOCALAPPDATA makes the temporary folder the program's data folder.
TEST(ProjectHistoryThroughCli, ListsDeletesAndClearsTheStoredRuns) {
  TempDir data;
  fs::path file = data / "KorvaneDesktop" / "ai_project_history.json";
  // The third element is no object, so the listing must skip it and return two runs. Neither run
  // has a blueprint, which the answer must fill in as an empty object.
  write_text(file, R"([{"id": "b", "title": "第二次"}, {"id": "a", "title": "第一次"}, "not a run"])");
  fs::path input = data / "calls.txt";
  // The first delete sends " a " with spaces and must still remove "a", so the second finds
  // nothing.
  write_text(input, R"(["get_ai_project_history"])"
                    "\n"
                    R"(["delete_ai_project_history", " a "])"
                    "\n"
                    R"(["delete_ai_project_history", "a"])"
                    "\n"
                    R"(["clear_ai_project_history"])"
                    "\n"
                    R"(["get_ai_project_history"])"
                    "\n");
  std::string command =
      "LOCALAPPDATA='" + data.path().string() + "' " + MIRANDEL_CLI_PATH + " batch < '" + input.string() + "' 2>&1";
  auto [code, out] = mirandel::testing::run_shell(command);
  ASSERT_EQ(code, 0) << out;
  std::vector<Json> answers = mirandel::testing::json_lines(out);
  ASSERT_EQ(answers.size(), 5u) << out;

  EXPECT_EQ(answers[0]["ok"], true);
  ASSERT_EQ(answers[0]["history"].size(), 2u);
  EXPECT_EQ(answers[0]["history"][0]["title"], "第二次");
  EXPECT_EQ(answers[0]["history"][1]["blueprint"], Json::object());

  EXPECT_EQ(answers[1]["ok"], true);
  EXPECT_EQ(answers[1]["message"], "项目历史已删除");
  ASSERT_EQ(answers[1]["history"].size(), 1u);
  EXPECT_EQ(answers[1]["history"][0]["id"], "b");

  EXPECT_EQ(answers[2]["ok"], false);
  EXPECT_EQ(answers[2]["message"], "找不到该项目历史");
  EXPECT_EQ(answers[2]["history"].size(), 1u);

  EXPECT_EQ(answers[3]["ok"], true);
  EXPECT_EQ(answers[3]["message"], "项目历史已清空");
  EXPECT_EQ(answers[3]["history"], Json::array());
  EXPECT_EQ(answers[4]["history"], Json::array());
  EXPECT_EQ(read_json_file(file), Json::array());
}
