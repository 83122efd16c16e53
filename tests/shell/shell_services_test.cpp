// Start-up services: the crash log and its reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <thread>

#include "core/log.h"
#include "shell/crash_log.h"
#include "shell/instance_lock.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

TEST(ReadRecentLog, ReturnsTheLastLines) {
  TempDir dir;
  // A missing file reads as an empty string, so a caller needs no existence check first.
  EXPECT_EQ(shell::read_recent_log(dir / "missing.log"), "");

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  write_text(dir / "ten.log", ten);
  std::string all = shell::read_recent_log(dir / "ten.log", 30);
  EXPECT_EQ(all.substr(0, 7), "line 1\n");
  EXPECT_EQ(all.substr(all.size() - 7), "line 10");
  EXPECT_EQ(shell::read_recent_log(dir / "ten.log", 2), "line 9\nline 10");

  // CRLF, a lone CR, U+2028 and the vertical tab each end a line, with CRLF counted once, and each
  // comes back as a plain newline. The byte 0xFF is not valid UTF-8 and is returned as U+FFFD. The
  // literal is split after \x0b because the following "e" is a hex digit and would be taken into
  // the escape.
  write_text(dir / "mixed.log",
             "a\r\nb\rc\u2028d\x0b"
             "e\xff\n");
  EXPECT_EQ(shell::read_recent_log(dir / "mixed.log", 30), "a\nb\nc\nd\ne\uFFFD");
}

TEST(LogLines, HaveTimeLevelAndMessage) {
  std::string line = log::format_line(log::Level::Error, "uncaught");
  // regex_match has to cover the whole string, so this also pins that format_line adds no newline
  // of its own.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] uncaught)"))) << line;
  EXPECT_EQ(std::string(log::level_name(log::Level::Warning)), "WARNING");
}

TEST(LogThreshold, DropsRecordsBelowWarning) {
  TempDir dir;
  ASSERT_TRUE(log::install_file(dir / "app.log"));
  log::write(log::Level::Info, "quiet");
  log::warning("loud");
  // The file is read with no flush or close in between, so a record must have reached it by the
  // time the logging call returns.
  std::string content = mirandel::testing::read_text(dir / "app.log");
  EXPECT_EQ(content.find("quiet"), std::string::npos);
  EXPECT_NE(content.find("[WARNING] loud"), std::string::npos);
}

// The exception leaves the thread function, which makes the runtime call std::terminate, so join()
// never returns. This happens in the forked child. The parent then reads the file the child left
// behind, which works because the folder and LOCALAPPDATA were set up before the fork.
TEST(CrashLogDeathTest, UncaughtFailureOnAnyThreadIsLoggedWithItsTrace) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
  TempDir dir;
  mirandel::testing::ScopedEnv env("LOCALAPPDATA", dir.path().string());
  EXPECT_DEATH(
      {
        shell::setup_crash_logging();
        std::thread([] { throw std::runtime_error("worker broke"); }).join();
      },
      "");
  std::string content = mirandel::testing::read_text(dir / "KorvaneDesktop" / "app.log");
  // The newline directly after "uncaught" shows that the trace starts on a line of its own, below
  // the record's header.
  EXPECT_NE(content.find("[ERROR] uncaught\n"), std::string::npos) << content;
  EXPECT_NE(content.find("Traceback"), std::string::npos);
  EXPECT_NE(content.find("std::runtime_error: worker broke"), std::string::npos) << content;
}

// The hook must log and still let the process end: EXPECT_DEATH fails if the child survives the
// signal or exits with 0.
TEST(CrashLogDeathTest, FatalSignalIsLogged) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
  TempDir dir;
  mirandel::testing::ScopedEnv env("LOCALAPPDATA", dir.path().string());
  EXPECT_DEATH(
      {
        shell::setup_crash_logging();
        std::raise(SIGSEGV);
      },
      "");
  std::string content = mirandel::testing::read_text(dir / "KorvaneDesktop" / "app.log");
  EXPECT_NE(content.find("[ERROR] uncaught\n"), std::string::npos) << content;
  // Written by the hook itself from what it prepared at installation.
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] uncaught\n)")))
      << content;
  EXPECT_NE(content.find("Fatal signal: Segmentation fault\n"), std::string::npos) << content;
}

TEST(CrashLog, UnusableFolderLeavesLoggingOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no log installed yet
  TempDir dir;
  mirandel::testing::write_text(dir / "file", "x");
  // LOCALAPPDATA names a regular file, so no folder can be created beneath it. HOME points inside
  // the same temporary folder, so a log that fell back to the home directory would be found by the
  // scan below.
  mirandel::testing::ScopedEnv env("LOCALAPPDATA", (dir / "file").string());
  mirandel::testing::ScopedEnv home("HOME", (dir / "home").string());
  // The child reports by its exit code whether anything was logged anywhere.
  EXPECT_EXIT(
      {
        bool silent = shell::setup_crash_logging() == dir / "file" / "KorvaneDesktop" / "app.log";
        log::error("must go nowhere");
        silent = silent && log::file_descriptor() < 0 && mirandel::testing::read_text(dir / "file") == "x";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
          // The planted file is the one entry allowed; even an empty folder created along the way
          // counts as a trace.
          silent = silent && entry.path() == dir / "file";
        }
        std::_Exit(silent ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogFile, IsReadableByItsOwnerOnly) {
  TempDir dir;
  mirandel::testing::write_text(dir / "old.log", "left by an older build\n");
  ::chmod((dir / "old.log").c_str(), 0644);
  // One name is created by install_file and the other already exists with mode 0644, so the mode
  // must be tightened on existing files too. The second pass also installs over a log that is
  // already active.
  for (const char* name : {"new.log", "old.log"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(log::install_file(dir / name));
    struct stat info {};
    ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(LogFile, KeepsOnePreviousFileOnceFull) {
  TempDir dir;
  // A file of exactly MAX_FILE_BYTES already counts as full.
  const std::string full(log::MAX_FILE_BYTES, 'o');
  mirandel::testing::write_text(dir / "app.log", full);
  mirandel::testing::write_text(dir / "app.log.1", "oldest");
  // Full at installation: set aside, replacing the older one.
  ASSERT_TRUE(log::install_file(dir / "app.log"));
  EXPECT_EQ(mirandel::testing::read_text(dir / "app.log.1"), full);
  log::warning("first record");
  EXPECT_NE(mirandel::testing::read_text(dir / "app.log").find("first record"), std::string::npos);
  // Full while writing: the next record starts a new file, through the same descriptor.
  int fd = log::file_descriptor();
  const std::string chunk(1024 * 1024, 'w');
  // The loop counts message bytes alone and runs until they exceed the limit: with a limit of 2
  // MiB it would write at 0, 1 and 2 MiB, three chunks. That forces a rotation whatever the record
  // prefixes add.
  for (std::uintmax_t written = 0; written <= log::MAX_FILE_BYTES; written += chunk.size()) log::warning(chunk);
  log::warning("after rotation");
  EXPECT_EQ(log::file_descriptor(), fd);
  std::string current = mirandel::testing::read_text(dir / "app.log");
  EXPECT_LT(current.size(), log::MAX_FILE_BYTES);
  EXPECT_NE(current.find("after rotation"), std::string::npos);
  // Finding the first record here shows that exactly one rotation took place, since a second would
  // have replaced this file.
  EXPECT_NE(mirandel::testing::read_text(dir / "app.log.1").find("first record"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "app.log.2"));
}

TEST(LogFile, OutsideTextCannotForgeOrFloodLines) {
  TempDir dir;
  ASSERT_TRUE(log::install_file(dir / "app.log"));
  // Holds a real newline followed by a plausible record header, a CR, U+2028, and finally a
  // backslash and an "n" as two ordinary characters. field() doubles that backslash, so it stays
  // distinct from an escaped newline.
  const std::string forged = "x\n2025-01-01 00:00:00,000 [ERROR] forged\r\u2028end\\n";
  log::warning("page call " + log::field(forged) + " refused");
  log::warning("raw " + forged);
  log::warning("long " + log::field(std::string(5000, 'a')));
  std::string content = mirandel::testing::read_text(dir / "app.log");
  // Three records give three newlines, so even the text passed without field() could not start a
  // line.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 3) << content;
  EXPECT_EQ(content.find("\n2025-01-01"), std::string::npos) << content;
  EXPECT_NE(content.find(R"(page call x\n2025-01-01 00:00:00,000 [ERROR] forged\r\u2028end\\n refused)"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find(" long " + std::string(log::MAX_FIELD_CHARS, 'a') + "…\n"), std::string::npos);
  EXPECT_EQ(log::field("方法名"), "方法名");
}

// A lock that cannot be taken is never taken for granted.
TEST(InstanceLock, FailsClosedWhenTheLockFileCannotBeOpened) {
  struct Case {
    const char* directory_in_the_way;
    shell::InstanceLock instance;
    shell::DriverLock driver;
  };
  // The second row blocks both locks and the third only the driver's, so taking the driver lock
  // depends on instance.lock as well as driver.lock.
  const Case cases[] = {
      {nullptr, shell::InstanceLock::Acquired, shell::DriverLock::Acquired},
      {"instance.lock", shell::InstanceLock::Unavailable, shell::DriverLock::Unavailable},
      {"driver.lock", shell::InstanceLock::Acquired, shell::DriverLock::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory_in_the_way ? c.directory_in_the_way : "none");
    // Each lock gets its own folder, because an instance lock held in a shared one would make the
    // driver lock answer DesktopRunning.
    TempDir instance_dir, driver_dir;
    if (c.directory_in_the_way) {
      std::filesystem::create_directories(instance_dir / c.directory_in_the_way);
      std::filesystem::create_directories(driver_dir / c.directory_in_the_way);
    }
    EXPECT_EQ(shell::acquire_single_instance(instance_dir.path()), c.instance);
    EXPECT_EQ(shell::acquire_driver_lock(driver_dir.path()), c.driver);
  }
}

TEST(InstanceLock, ASecondHolderIsToldApartFromAFailure) {
  TempDir dir;
  ASSERT_EQ(shell::acquire_single_instance(dir.path()), shell::InstanceLock::Acquired);
  // The first lock is still held although the call returned only an enum. The conflict must show
  // within one process, where a classic fcntl record lock would simply be granted again.
  EXPECT_EQ(shell::acquire_single_instance(dir.path()), shell::InstanceLock::AlreadyRunning);
  EXPECT_EQ(shell::acquire_driver_lock(dir.path()), shell::DriverLock::DesktopRunning);
}
