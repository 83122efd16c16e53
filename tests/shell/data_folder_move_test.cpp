// The one-time move of the data folder from where earlier versions kept it: whole or not at
// all, never over an existing folder, never from under a running instance.
#include "shell/data_folder_move.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/paths.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::shell::DataFolderMove;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;

namespace fs = std::filesystem;

namespace {

const char* const OLD_WORKSPACE = "[{\"name\": \"旧项目\"}]";

// A folder on another file system than the temporary folder, for a rename that must fail
// with EXDEV; empty when the machine has none.
fs::path other_file_system_folder(const fs::path& beside) {
  struct stat here {
  }, there{};
  if (::stat(beside.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) return {};
  std::string pattern = "/dev/shm/mirandel-move-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

enum class Holder { None, Desktop, Driver };

// Holds the old folder's instance lock as a running desktop program (exclusive) or a driver
// (shared) does, for the life of the object.
class HeldLock {
 public:
  HeldLock(const fs::path& folder, Holder holder) {
    if (holder == Holder::None) return;
    fd_ = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd_, holder == Holder::Desktop ? LOCK_EX : LOCK_SH), 0);
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

TEST(DataFolderMove, MovesOnceWholeOrLeavesTheOldFolderInUse) {
  struct Case {
    const char* name;
    bool old_exists;
    bool new_exists;
    Holder holder;
    bool new_parent_is_file;  // the new place cannot be made
    DataFolderMove expected;
  };
  const Case cases[] = {
      {"old only", true, false, Holder::None, false, DataFolderMove::Moved},
      {"new only", false, true, Holder::None, false, DataFolderMove::NotNeeded},
      {"neither", false, false, Holder::None, false, DataFolderMove::NotNeeded},
      {"both", true, true, Holder::None, false, DataFolderMove::NewExists},
      {"desktop program running on the old folder", true, false, Holder::Desktop, false, DataFolderMove::InUse},
      {"driver running on the old folder", true, false, Holder::Driver, false, DataFolderMove::InUse},
      {"new place cannot be made", true, false, Holder::None, true, DataFolderMove::Impossible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    fs::path old_folder = home / "AppData/Local/KorvaneDesktop";
    fs::path new_folder = home / ".local/share/KorvaneDesktop";
    if (c.old_exists) mirandel::testing::write_text(old_folder / "workspace.json", OLD_WORKSPACE);
    if (c.new_exists) mirandel::testing::write_text(new_folder / "workspace.json", "[]");
    if (c.new_parent_is_file) mirandel::testing::write_text(home / ".local", "not a folder");
    HeldLock lock(old_folder, c.holder);

    shell::DataFolderMoveOutcome outcome = shell::move_data_folder(old_folder, new_folder);
    EXPECT_EQ(outcome.result, c.expected);

    bool moved = c.expected == DataFolderMove::Moved;
    bool left = c.old_exists && !moved;
    EXPECT_EQ(outcome.warning.empty(), !left) << outcome.warning;
    if (left) {
      EXPECT_NE(outcome.warning.find(old_folder.string()), std::string::npos) << outcome.warning;
    }
    // The data is wholly at one place: the old folder untouched, or moved with everything.
    if (c.old_exists) {
      fs::path holder = moved ? new_folder : old_folder;
      EXPECT_EQ(mirandel::testing::read_text(holder / "workspace.json"), OLD_WORKSPACE);
    }
    EXPECT_EQ(fs::exists(old_folder), left);
    if (c.new_exists) {
      EXPECT_EQ(mirandel::testing::read_text(new_folder / "workspace.json"), "[]");
    }
    if (!c.new_exists && !moved) {
      EXPECT_FALSE(fs::exists(new_folder));
    }
  }
}

// Another file system: a rename cannot carry the folder, and nothing is copied half.
TEST(DataFolderMove, AcrossFileSystemsTheOldFolderStaysInUse) {
  TempDir home;
  fs::path other = other_file_system_folder(home.path());
  if (other.empty()) {
    if (in_ci()) FAIL() << "needs /dev/shm on another file system than the temporary folder";
    GTEST_SKIP() << "no second file system";
  }
  fs::path old_folder = home / "AppData/Local/KorvaneDesktop";
  fs::path new_folder = other / "share" / "KorvaneDesktop";
  mirandel::testing::write_text(old_folder / "workspace.json", OLD_WORKSPACE);
  mirandel::testing::write_text(old_folder / "Courses" / "c1" / "notes.txt", "课程文件");

  shell::DataFolderMoveOutcome outcome = shell::move_data_folder(old_folder, new_folder);
  EXPECT_EQ(outcome.result, DataFolderMove::Impossible);
  EXPECT_NE(outcome.warning.find(old_folder.string()), std::string::npos) << outcome.warning;
  EXPECT_EQ(mirandel::testing::read_text(old_folder / "workspace.json"), OLD_WORKSPACE);
  EXPECT_EQ(mirandel::testing::read_text(old_folder / "Courses" / "c1" / "notes.txt"), "课程文件");
  EXPECT_FALSE(fs::exists(new_folder));
  {
    // The rule then keeps every program on the old folder.
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv local("LOCALAPPDATA", "");
    ScopedEnv xdg("XDG_DATA_HOME", (other / "share").string());
    EXPECT_EQ(data_directory(), old_folder);
  }
  fs::remove_all(other);
}

// The headless driver moves the folder at start-up, before it locks it, and works on the
// data at its new place; a data folder chosen by LOCALAPPDATA is never moved.
TEST(DataFolderMove, DriverMovesTheOldFolderAtStartUp) {
  TempDir home;
  fs::path old_folder = home / "AppData/Local/KorvaneDesktop";
  fs::path new_folder = home / ".local/share/KorvaneDesktop";
  // An earlier version's data: what LOCALAPPDATA=~/AppData/Local made.
  auto [made, made_out] =
      mirandel::testing::run_shell("LOCALAPPDATA=" + mirandel::testing::shell_quote((home / "AppData/Local").string()) +
                                   " " + MIRANDEL_CLI_PATH + " call create_project '\"旧项目\"' 2>&1");
  ASSERT_EQ(made, 0) << made_out;
  std::string env = "env -u LOCALAPPDATA -u XDG_DATA_HOME HOME=" + mirandel::testing::shell_quote(home.path().string());
  auto [code, out] = mirandel::testing::run_shell(env + " " + MIRANDEL_CLI_PATH + " call initialize 2>&1");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("旧项目"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_TRUE(fs::exists(new_folder / "workspace.json"));

  TempDir local;
  mirandel::testing::write_text(old_folder / "workspace.json", "[]");
  auto [local_code, local_out] =
      mirandel::testing::run_shell("env -u XDG_DATA_HOME HOME=" + mirandel::testing::shell_quote(home.path().string()) +
                                   " LOCALAPPDATA=" + mirandel::testing::shell_quote(local.path().string()) + " " +
                                   MIRANDEL_CLI_PATH + " call initialize 2>&1");
  EXPECT_EQ(local_code, 0) << local_out;
  EXPECT_TRUE(fs::exists(old_folder / "workspace.json"));
  EXPECT_TRUE(fs::exists(local / "KorvaneDesktop"));
}
