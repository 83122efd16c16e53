// Start-up services: browser address safety, the crash log and its reader.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

#include "core/log.h"
#include "shell/browser_url.h"
#include "shell/crash_log.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

TEST(SafeBrowserUrl, AllowsOnlyPublicWebAddresses) {
  struct Case {
    const char* url;
    bool safe;
  };
  const Case cases[] = {
      {"https://www.example.com/path?q=1", true},
      {"HTTP://EXAMPLE.COM", true},
      {"  https://example.org  ", true},
      {"http://93.184.216.34/", true},
      {"https://[2606:4700::1111]/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://", false},
      {"https://user:pw@example.com/", false},
      {"https://user@example.com/", false},
      {"http://localhost:8000/", false},
      {"http://LOCALHOST./", false},
      {"http://broadcasthost/", false},
      {"http://localhost.localdomain/", false},
      {"http://printer.local/", false},
      {"http://192.168.1.5/", false},
      {"http://127.0.0.1/", false},
      {"http://169.254.1.1/", false},
      {"http://[::1]/", false},
      {"http://10.0.0.1:8080/", false},
      {"http://127.1/", false},
      {"http://2130706433/", false},
      {"ftp://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_safe_browser_url(c.url), c.safe) << c.url;
}

TEST(ReadRecentLog, ReturnsTheLastLines) {
  TempDir dir;
  EXPECT_EQ(shell::read_recent_log(dir / "missing.log"), "");

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  write_text(dir / "ten.log", ten);
  std::string all = shell::read_recent_log(dir / "ten.log", 30);
  EXPECT_EQ(all.substr(0, 7), "line 1\n");
  EXPECT_EQ(all.substr(all.size() - 7), "line 10");
  EXPECT_EQ(shell::read_recent_log(dir / "ten.log", 2), "line 9\nline 10");

  write_text(dir / "mixed.log",
             "a\r\nb\rc\u2028d\x0b"
             "e\xff\n");
  EXPECT_EQ(shell::read_recent_log(dir / "mixed.log", 30), "a\nb\nc\nd\ne\uFFFD");
}

TEST(LogLines, HaveTimeLevelAndMessage) {
  std::string line = log::format_line(log::Level::Error, "uncaught");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] uncaught)"))) << line;
  EXPECT_EQ(std::string(log::level_name(log::Level::Warning)), "WARNING");
}

TEST(LogThreshold, DropsRecordsBelowWarning) {
  TempDir dir;
  ASSERT_TRUE(log::install_file(dir / "app.log"));
  log::write(log::Level::Info, "quiet");
  log::warning("loud");
  std::string content = mirandel::testing::read_text(dir / "app.log");
  EXPECT_EQ(content.find("quiet"), std::string::npos);
  EXPECT_NE(content.find("[WARNING] loud"), std::string::npos);
}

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
  EXPECT_NE(content.find("[ERROR] uncaught\n"), std::string::npos) << content;
  EXPECT_NE(content.find("Traceback"), std::string::npos);
  EXPECT_NE(content.find("std::runtime_error: worker broke"), std::string::npos) << content;
}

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
}

TEST(CrashLog, UnusableFolderLeavesLoggingOff) {
  TempDir dir;
  mirandel::testing::write_text(dir / "file", "x");
  mirandel::testing::ScopedEnv env("LOCALAPPDATA", (dir / "file").string());
  EXPECT_EQ(shell::setup_crash_logging(), dir / "file" / "KorvaneDesktop" / "app.log");
}
