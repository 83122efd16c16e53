// The headless driver as a user runs it: a separate process on an isolated data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include "core/json.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;

namespace {

struct CliRun {
  int code;
  std::string out;
};

CliRun run_cli(const TempDir& data, const std::string& args, const std::string& stdin_text = "") {
  std::string input_file;
  std::string cmd =
      "LOCALAPPDATA=" + mirandel::testing::shell_quote(data.path().string()) + " " + MIRANDEL_CLI_PATH + " " + args;
  if (!stdin_text.empty()) {
    input_file = (data.path() / ("stdin-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()))))
                     .string();
    mirandel::testing::write_text(input_file, stdin_text);
    cmd += " < " + mirandel::testing::shell_quote(input_file);
  }
  auto [code, out] = mirandel::testing::run_shell(cmd + " 2>&1");
  return {code, out};
}

}  // namespace

TEST(Cli, ListsTheExposedMethodsInOrder) {
  TempDir data;
  CliRun r = run_cli(data, "methods");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 122);
  EXPECT_EQ(r.out.rfind("initialize\nsearch\nai_search\n", 0), 0u);
  EXPECT_NE(r.out.find("\ntoggle_fullscreen\n"), std::string::npos);
}

TEST(Cli, CallsMethodsWithJsonArguments) {
  TempDir data;
  struct Case {
    std::string args;
    int code;
    std::string contains;
  };
  const Case cases[] = {
      {"call create_project '\"X\"'", 0, "\"message\":\"项目已创建\""},
      {"call create_project '\"x\"'", 0, "\"message\":\"已存在同名项目\""},
      {"call search '\"graphs\"'", 0, "\"ok\":false"},
      {"call get_projects", 0, "\"name\":\"X\""},
      {"call create_project 'not json'", 2, "JSON"},
      {"call no_such_method", 1, "no_such_method"},
      {"frobnicate", 2, "usage"},
  };
  for (const auto& c : cases) {
    CliRun r = run_cli(data, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.contains), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_TRUE(std::filesystem::exists(data / "KorvaneDesktop" / "workspace.json"));
}

TEST(Cli, BatchRunsEveryLineInOneProcess) {
  TempDir data;
  CliRun r = run_cli(data, "batch", "[\"create_project\", \"A\"]\n\n[\"initialize\"]\nnot an array\n");
  EXPECT_EQ(r.code, 1);  // one line could not be read
  auto first_line = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(Json::parse(first_line)["message"], "项目已创建");
  EXPECT_NE(r.out.find("软件初始化完成"), std::string::npos);
}

TEST(Cli, RefusesWhileTheDesktopProgramHoldsTheFolder) {
  TempDir data;
  std::filesystem::create_directories(data / "KorvaneDesktop");
  int fd = ::open((data / "KorvaneDesktop" / "instance.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  CliRun r = run_cli(data, "call create_project '\"X\"'");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("桌面程序正在使用此数据目录"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(data / "KorvaneDesktop" / "workspace.json"));
  ::close(fd);
  EXPECT_EQ(run_cli(data, "call create_project '\"X\"'").code, 0);
}

TEST(Cli, ConcurrentDriversOnOneFolderLoseNoChange) {
  TempDir data;
  constexpr int DRIVERS = 4, EACH = 5;
  std::vector<std::thread> threads;
  for (int d = 0; d < DRIVERS; ++d) {
    threads.emplace_back([&, d] {
      std::string lines;
      for (int i = 0; i < EACH; ++i)
        lines += "[\"create_project\", \"d" + std::to_string(d) + "-" + std::to_string(i) + "\"]\n";
      run_cli(data, "batch", lines);
    });
  }
  for (auto& t : threads) t.join();
  Json doc = Json::parse(mirandel::testing::read_text(data / "KorvaneDesktop" / "workspace.json"));
  EXPECT_EQ(doc.size(), static_cast<size_t>(DRIVERS * EACH));
}
