// The data folder is the owner's alone: after a session that writes to every store through the
// headless driver, under a umask that would leave files readable by all, every folder in it is
// 0700 and every file 0600; what an older build left readable is narrowed at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/paths.h"
#include "core/private_folder.h"
#include "shell/backend_launcher.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace mirandel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every entry below `folder` (and the folder) whose mode is wider than the owner's.
std::vector<std::string> wider_than_private(const fs::path& folder) {
  std::vector<std::string> found;
  auto check = [&](const fs::path& path) {
    mode_t mode = mode_of(path);
    bool is_folder = fs::is_directory(fs::symlink_status(path));
    if (fs::is_symlink(fs::symlink_status(path))) return;
    if (mode != (is_folder ? PRIVATE_FOLDER_MODE : PRIVATE_FILE_MODE)) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
      found.push_back(fs::relative(path, folder.parent_path()).string() + " " + octal);
    }
  };
  check(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) check(entry.path());
  return found;
}

TEST(PrivateDataFolder, ASessionTouchingEveryStoreLeavesOnlyOwnerOnlyEntries) {
  TempDir dir;
  fs::path local = dir / "local";
  fs::path data = local / "KorvaneDesktop";
  // An older build's folder: readable by all, with a readable file in it.
  fs::create_directories(data);
  fs::permissions(local, fs::perms(0755));
  fs::permissions(data, fs::perms(0755));
  write_text(data / "app.log", "older line\n");
  fs::permissions(data / "app.log", fs::perms(0644));
  write_text(dir / "src" / "lecture.txt", "第一讲：进程与线程。");
  fs::permissions(dir / "src" / "lecture.txt", fs::perms(0644));

  // The AI service the driver starts writes its settings into the folder too.
  std::string backend_url = "http://127.0.0.1:" + std::to_string(shell::free_loopback_port());
  auto run = [&](const std::string& args, const std::string& input = "") {
    std::string command = "umask 022; LOCALAPPDATA='" + local.string() + "' HOME='" + dir.path().string() +
                          "' MIRANDEL_BACKEND_URL='" + backend_url + "' " + MIRANDEL_CLI_PATH + " " + args;
    if (!input.empty()) {
      write_text(dir / "input", input);
      command += " < '" + (dir / "input").string() + "'";
    }
    auto [code, out] = testing::run_shell(command);
    EXPECT_EQ(code, 0) << args << "\n" << out;
    return testing::json_lines(out);
  };
  std::string p = run("call create_project '\"P\"'")[0]["projects"][0]["id"];
  std::string c = run("call create_course '\"" + p + "\"' '\"C\"'")[0]["projects"][0]["courses"][0]["id"];
  std::string ids = "\"" + p + "\", \"" + c + "\"";
  run("--choose '" + (dir / "src" / "lecture.txt").string() + "' call add_course_files '\"" + p + "\"' '\"" + c +
      "\"'");
  std::vector<Json> answers =
      run("--start-backend batch",
          "[\"add_course_note\", " + ids +
              ", \"笔记\", \"这是一个足够长的段落，能够生成一张学习卡片来帮助复习。答案在后。\"]\n" +
              "[\"generate_flashcards\", " + ids + "]\n" + "[\"create_folder\", " + ids + ", \"第一章\"]\n" +
              "[\"add_task\", " + ids + ", \"任务\", \"2025-03-01\"]\n" + "[\"add_term\", " + ids +
              ", \"进程\", \"运行中的程序\"]\n" + "[\"save_course_chat\", " + ids +
              ", [{\"role\": \"user\", \"text\": \"问题\"}]]\n" +
              "[\"toggle_favorite\", {\"title\": \"A paper\", \"url\": \"https://example.org/a\"}]\n" +
              "[\"save_research_session\", {\"query\": \"q\", \"name\": \"会话\"}]\n" +
              "[\"save_research_alert\", {\"query\": \"q\"}]\n" +
              "[\"save_ai_settings\", {\"base_url\": \"\", \"model\": \"\", \"temperature\": 0.5}]\n");
  ASSERT_EQ(answers.size(), 10u);
  for (const Json& answer : answers) EXPECT_EQ(answer["ok"], true) << answer.dump();

  EXPECT_TRUE(fs::exists(data / "workspace.json"));
  for (const char* name : {"chat_transcripts.json", "favorites.json", "research_sessions.json", "ai_settings.json",
                           "backend.secret", "backend.log"}) {
    EXPECT_TRUE(fs::exists(data / name)) << name;
  }
  EXPECT_EQ(wider_than_private(data), std::vector<std::string>{});
}

// A start walks the data folder only when the folder itself is wider than owner-only; one
// already private is taken as narrowed, whatever a file in it says.
TEST(PrivateDataFolder, AStartNarrowsOnlyAFolderWiderThanTheOwners) {
  struct Case {
    unsigned folder_mode;
    unsigned file_mode_after;
  };
  for (const Case c : {Case{0755, 0600}, Case{0710, 0600}, Case{0700, 0644}}) {
    SCOPED_TRACE(c.folder_mode);
    TempDir dir;
    testing::ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    fs::path data = data_directory();
    fs::create_directories(data);
    write_text(data / "workspace.json", "{}");
    fs::permissions(data / "workspace.json", fs::perms(0644));
    fs::permissions(data, fs::perms(c.folder_mode));
    secure_data_directory();
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "workspace.json"), c.file_mode_after);
  }
}

TEST(PrivateDataFolder, NarrowingLeavesLinksAndWhatTheyPointAtAlone) {
  TempDir dir;
  fs::path folder = dir / "data";
  fs::create_directories(folder / "sub");
  write_text(folder / "sub" / "notes.json", "{}");
  write_text(dir / "outside.txt", "not ours to change");
  fs::permissions(folder, fs::perms(0775));
  fs::permissions(folder / "sub", fs::perms(0755));
  fs::permissions(folder / "sub" / "notes.json", fs::perms(0664));
  fs::permissions(dir / "outside.txt", fs::perms(0644));
  fs::create_symlink(dir / "outside.txt", folder / "link.txt");

  narrow_to_owner(folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "sub"), 0700u);
  EXPECT_EQ(mode_of(folder / "sub" / "notes.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "outside.txt"), 0644u);

  std::error_code ec;
  EXPECT_TRUE(create_private_directories(dir / "new" / "deeper", ec));
  EXPECT_FALSE(ec);
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700u);
  EXPECT_FALSE(create_private_directories(dir / "new" / "deeper", ec));
  EXPECT_FALSE(ec);
}

}  // namespace
}  // namespace mirandel
