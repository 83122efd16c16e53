// Handing addresses to the default browser: which addresses open_url and open_login pass on
// (through a recording launcher), and the real launcher run against a stand-in xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "shell/desktop_api.h"
#include "shell/system_open.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::read_text;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
namespace fs = std::filesystem;

namespace {

struct OpenFixture : ::testing::Test {
  TempDir dir;
  ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  std::vector<std::string> opened;
  bool launcher_works = true;
  shell::ScopedDefaultProgramOpener recorder{[this](const std::string& target) {
    opened.push_back(target);
    return launcher_works;
  }};
  shell::DesktopApi api{std::make_shared<search::SearchCoordinator>(),
                        std::make_shared<search::HistoryStore>(50, dir / "history.json"),
                        std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"),
                        std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json")};
};

// A stand-in xdg-open that writes its argument count and arguments, one per line, to `record`.
fs::path install_fake_xdg_open(const fs::path& folder, const fs::path& record, int exit_code) {
  fs::path program = folder / "xdg-open";
  write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\nexit " +
                          std::to_string(exit_code) + "\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

}  // namespace

TEST_F(OpenFixture, OpenUrlPassesOnlySafeHttpsAddresses) {
  struct Case {
    Json url;
    std::string opens;  // empty: refused
  };
  const Case cases[] = {
      {"https://doi.org/10.1000/xyz", "https://doi.org/10.1000/xyz"},
      {"  https://publisher.example.org/article?id=1  ", "https://publisher.example.org/article?id=1"},
      {"http://doi.org/10.1000/xyz", ""},
      {"https://localhost/admin", ""},
      {"https://127.0.0.1/", ""},
      {"https://2130706433/", ""},
      {"https://192.168.1.20/paper.pdf", ""},
      {"https://[::1]/", ""},
      {"https://printer.local/", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"-https://doi.org/10.1/x", ""},
      {"", ""},
      {nullptr, ""},
      {42, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.dump());
    opened.clear();
    Json answer = api.open_url(c.url);
    if (!c.opens.empty()) {
      EXPECT_EQ(answer, (Json{{"ok", true}, {"message", "已在默认浏览器中打开"}}));
      EXPECT_EQ(opened, std::vector<std::string>{c.opens});
    } else {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"message", "该论文详情链接暂不可用"}}));
      EXPECT_TRUE(opened.empty());
    }
  }
  launcher_works = false;
  EXPECT_EQ(api.open_url("https://doi.org/10.1000/xyz"), (Json{{"ok", false}, {"message", "无法打开默认浏览器"}}));
}

TEST_F(OpenFixture, OpenLoginOpensThePortalExplorePageOverHttps) {
  EXPECT_EQ(api.open_login(), (Json{{"ok", true}, {"message", "已在系统浏览器打开 Korvane 官网"}}));
  {
    ScopedEnv portal("MIRANDEL_KORVANE_URL", "http://portal.example:8443/some/path");
    api.open_login();
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.korvane.com/explore", "https://portal.example:8443/explore"}));

  launcher_works = false;
  EXPECT_EQ(api.open_login(), (Json{{"ok", false}, {"message", "无法打开系统浏览器"}}));
  ScopedEnv broken("MIRANDEL_KORVANE_URL", "not an address");
  opened.clear();
  EXPECT_EQ(api.open_login()["ok"], false);
  EXPECT_TRUE(opened.empty());
}

TEST(DefaultProgramLauncher, PassesTheTargetAsOneArgumentWithoutAShell) {
  TempDir dir;
  fs::path record = dir / "record.txt";
  install_fake_xdg_open(dir.path(), record, 0);
  ScopedEnv path("PATH", dir.path().string());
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
  EXPECT_FALSE(shell::launch_default_program("https://example.org/"));
  EXPECT_TRUE(fs::exists(record));

  fs::remove(record);
  EXPECT_FALSE(shell::open_with_default_program("--help"));
  EXPECT_FALSE(shell::open_with_default_program(""));
  EXPECT_FALSE(fs::exists(record));
}

TEST(ReadingListsThroughCli, EveryMethodAnswers) {
  TempDir data;
  fs::path bin = data / "bin";
  fs::create_directories(bin);
  fs::path record = data / "opened.txt";
  install_fake_xdg_open(bin, record, 0);
  fs::path input = data / "calls.txt";
  write_text(input,
             R"(["get_history"])"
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
  std::string command = "PATH='" + bin.string() + ":/usr/bin:/bin' LOCALAPPDATA='" + data.path().string() + "' " +
                        MIRANDEL_CLI_PATH + " batch < '" + input.string() + "' 2>&1";
  auto [code, out] = mirandel::testing::run_shell(command);
  ASSERT_EQ(code, 0) << out;
  std::vector<Json> answers = mirandel::testing::json_lines(out);
  ASSERT_EQ(answers.size(), 8u) << out;
  EXPECT_EQ(answers[0], (Json{{"ok", true}, {"history", Json::array()}}));
  EXPECT_EQ(answers[1]["message"], "已收藏论文");
  EXPECT_EQ(answers[2]["message"], "阅读状态已更新");
  EXPECT_EQ(answers[3]["favorites"][0]["reading_status"], "deep");
  EXPECT_EQ(answers[3]["favorites"][0]["reading_progress"], "40");
  EXPECT_EQ(answers[4]["message"], "已取消收藏");
  EXPECT_EQ(answers[5], (Json{{"ok", true}, {"history", Json::array()}}));
  EXPECT_EQ(answers[6]["message"], "该论文详情链接暂不可用");
  EXPECT_EQ(answers[7]["message"], "已在系统浏览器打开 Korvane 官网");
  EXPECT_EQ(read_text(record), "1\nhttps://www.korvane.com/explore\n");
}
