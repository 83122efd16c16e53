// Handing addresses to the default browser: the real launcher run against a stand-in
// xdg-open, and the reading-list methods through the headless driver.
#include "shell/system_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::read_text;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
namespace fs = std::filesystem;

namespace {

// A stand-in xdg-open that writes its argument count and arguments, one per line, to `record`.
fs::path install_fake_xdg_open(const fs::path& folder, const fs::path& record, int exit_code) {
  fs::path program = folder / "xdg-open";
  // The shell's printf reuses its format for each argument, which gives one line apiece. The
  // interpreter has an absolute path and printf is normally built into sh, so the script runs even
  // when PATH holds nothing but this folder.
  write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\nexit " +
                          std::to_string(exit_code) + "\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

}  // namespace

TEST(DefaultProgramLauncher, PassesTheTargetAsOneArgumentWithoutAShell) {
  TempDir dir;
  fs::path record = dir / "record.txt";
  install_fake_xdg_open(dir.path(), record, 0);
  // PATH is replaced, not extended, so a real xdg-open on the machine cannot be picked up.
  ScopedEnv path("PATH", dir.path().string());
  // A shell would split this at the space, run touch after the semicolon and expand $(id). A count
  // of 1 and the unchanged text in the record show that none of that happened.
  const std::string target = "https://example.org/a b;touch '" + (dir / "pwned").string() + "'&x=$(id)";
  EXPECT_TRUE(shell::launch_default_program(target));
  EXPECT_EQ(read_text(record), "1\n" + target + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(DefaultProgramLauncher, ReportsFailureToStartOrToOpen) {
  TempDir dir;
  fs::path record = dir / "record.txt";
  ScopedEnv path("PATH", dir.path().string());
  EXPECT_FALSE(shell::launch_default_program("https://example.org/"));  // no xdg-open at all

  install_fake_xdg_open(dir.path(), record, 3);
  // Returning false for exit code 3 means the launcher waits for the program and checks its
  // status; the record proves that it did start.
  EXPECT_FALSE(shell::launch_default_program("https://example.org/"));
  EXPECT_TRUE(fs::exists(record));

  fs::remove(record);
  EXPECT_FALSE(shell::launch_default_program("--help"));
  EXPECT_FALSE(shell::launch_default_program(""));
  EXPECT_FALSE(fs::exists(record));
}

TEST(ReadingListsThroughCli, EveryMethodAnswers) {
  TempDir data;
  fs::path bin = data / "bin";
  fs::create_directories(bin);
  fs::path record = data / "opened.txt";
  install_fake_xdg_open(bin, record, 0);
  fs::path input = data / "calls.txt";
  // The title is written with three spaces in one call and with one in the next, yet both must
  // name the same paper. The second toggle_favorite then removes what the first one added.
  write_text(input, R"(["get_history"])"
                    "\n"
                    R"(["toggle_favorite", {"title": "Graph   Search", "journal": "J", "year": "2024"}])"
                    "\n"
                    R"(["set_reading_status", {"title": "Graph Search", "journal": "J", "year": "2024"}, "deep", 40])"
                    "\n"
                    R"(["get_favorites"])"
                    "\n"
                    R"(["toggle_favorite", {"title": "Graph   Search", "journal": "J", "year": "2024"}])"
                    "\n"
                    R"(["clear_history"])"
                    "\n"
                    R"(["open_url", "http://insecure.example/"])"
                    "\n"
                    R"(["open_login"])"
                    "\n");
  std::string command = "PATH='" + bin.string() + ":/usr/bin:/bin' LOCALAPPDATA='" + data.path().string() +
                        "' MIRANDEL_KORVANE_URL=https://www.korvane.com " + MIRANDEL_CLI_PATH + " batch < '" +
                        input.string() + "' 2>&1";
  auto [code, out] = mirandel::testing::run_shell(command);
  ASSERT_EQ(code, 0) << out;
  std::vector<Json> answers = mirandel::testing::json_lines(out);
  ASSERT_EQ(answers.size(), 8u) << out;
  EXPECT_EQ(answers[0], (Json{{"ok", true}, {"history", Json::array()}}));
  EXPECT_EQ(answers[1]["message"], "已收藏论文");
  EXPECT_EQ(answers[2]["message"], "阅读状态已更新");
  EXPECT_EQ(answers[3]["favorites"][0]["reading_status"], "deep");
  // The progress was sent as the number 40 and comes back as a string.
  EXPECT_EQ(answers[3]["favorites"][0]["reading_progress"], "40");
  EXPECT_EQ(answers[4]["message"], "已取消收藏");
  EXPECT_EQ(answers[5], (Json{{"ok", true}, {"history", Json::array()}}));
  EXPECT_EQ(answers[6]["message"], "该论文详情链接暂不可用");
  EXPECT_EQ(answers[7]["message"], "已在系统浏览器打开 Korvane 官网");
  EXPECT_EQ(read_text(record), "1\nhttps://www.korvane.com/explore\n");
}
