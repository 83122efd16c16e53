// `mirandel-cli parse PATH` as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "core/json.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using mirandel::Json;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

struct CliRun {
  int code;
  std::string out;
};

CliRun run_parse(const std::string& path, const std::string& redirect) {
  std::string command = std::string(MIRANDEL_CLI_PATH) + " parse '" + path + "' " + redirect;
  auto [code, out] = mirandel::testing::run_shell(command);
  return {code, out};
}

TEST(ParseCommand, PrintsTheRecordOrTheMessage) {
  TempDir dir;
  write_text(dir / "note.md", "# 标题\n\n正文\n");
  CliRun ok = run_parse((dir / "note.md").string(), "2>/dev/null");
  EXPECT_EQ(ok.code, 0);
  Json record = Json::parse(ok.out);
  EXPECT_EQ(record["status"], "已提取");
  EXPECT_EQ(record["sections"][0]["text"], "# 标题\n正文");
  EXPECT_NE(ok.out.find("\n  \"character_count\": 7,\n"), std::string::npos);

  CliRun missing = run_parse((dir / "gone.pdf").string(), "2>&1 >/dev/null");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "原文件已移动或不存在\n");

  // A read failure is worded for the user, not printed as the core's technical line.
  std::filesystem::create_symlink("/proc/self/mem", dir / "memory.txt");
  CliRun unreadable = run_parse((dir / "memory.txt").string(), "2>&1 >/dev/null");
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.out, "无法读取文件：" + (dir / "memory.txt").string() + "（Input/output error）\n");
}

}  // namespace
