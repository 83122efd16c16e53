// The research session and alert methods through the headless driver.
#include <gtest/gtest.h>

#include <sstream>

#include "core/json.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
namespace fs = std::filesystem;

// Feeds eight calls from a file to one batch process and checks the answers by their position. The
// calls build on each other, so their order counts: a session is saved, listed, loaded and
// deleted, and the final load must miss. The session file has to exist afterwards even though its
// one session is gone.
TEST(SessionApiThroughCli, EveryMethodAnswers) {
  TempDir data;
  fs::path input = data / "calls.txt";
  // Raw strings spare the JSON quotes their escapes but would keep \n as two characters, so the
  // line breaks are ordinary literals in between.
  write_text(input, R"(["save_research_session", {"id": "s1", "query": "graph   search"}])"
                    "\n"
                    R"(["get_research_sessions"])"
                    "\n"
                    R"(["load_research_session", "s1"])"
                    "\n"
                    R"(["save_research_alert", {"id": "a1", "query": "graphs", "new_count": 5000}])"
                    "\n"
                    R"(["get_research_alerts"])"
                    "\n"
                    R"(["delete_research_alert", "a1"])"
                    "\n"
                    R"(["delete_research_session", "s1"])"
                    "\n"
                    R"(["load_research_session", "s1"])"
                    "\n");
  std::string command =
      "LOCALAPPDATA='" + data.path().string() + "' " + MIRANDEL_CLI_PATH + " batch < '" + input.string() + "' 2>&1";
  auto [code, out] = mirandel::testing::run_shell(command);
  ASSERT_EQ(code, 0) << out;
  std::vector<Json> answers = mirandel::testing::json_lines(out);
  ASSERT_EQ(answers.size(), 8u) << out;
  // The run of three spaces in the saved query is reduced to one.
  EXPECT_EQ(answers[0]["session"]["query"], "graph search");
  EXPECT_EQ(answers[1]["sessions"].size(), 1u);
  EXPECT_EQ(answers[2]["message"], "研究会话已载入");
  // The 5000 that was sent is capped at 999.
  EXPECT_EQ(answers[3]["alert"]["new_count"], 999);
  EXPECT_EQ(answers[4]["alerts"].size(), 1u);
  EXPECT_EQ(answers[5]["removed"], true);
  EXPECT_EQ(answers[6]["removed"], true);
  EXPECT_EQ(answers[7]["message"], "研究会话不存在");
  EXPECT_TRUE(fs::exists(data / "KorvaneDesktop" / "research_sessions.json"));
}
