// Ids, timestamps, atomic writes and the small stores' backup read (the data folder rule: paths_test).
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <set>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/settings.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;

// The id is 32 characters without hyphens: 12 hex digits, the version digit 4, 3 more, a variant
// digit from 8, 9, a or b, then 15 more (12 + 1 + 3 + 1 + 15). regex_match has to cover the whole
// string, so a longer id fails as well.
TEST(Ids, AreRandomVersionFourUuidsInLowercaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_id();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
    EXPECT_TRUE(is_record_id(id));
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 200 means no id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, RecordIdCheckRefusesAnythingThatIsNotThirtyTwoHexDigits) {
  // Apart from the empty string and the path, each text misses by one property: uppercase digits
  // at the right length, 31 digits, 33 digits, and a slash in an otherwise valid 32 characters.
  for (const char* bad : {"", "../../etc/passwd", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "0123456789abcdef/123456789abcdef"}) {
    EXPECT_FALSE(is_record_id(bad)) << bad;
  }
}

TEST(Timestamps, AreUtcWithWholeSecondsAndExplicitOffset) {
  EXPECT_TRUE(std::regex_match(now_iso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  // 1740809109 seconds after the epoch is 06:05:09 UTC on 1 March 2025. A fixed instant lets the
  // text be compared exactly, while the line above can check only the shape of the current time.
  auto epoch_plus = std::chrono::system_clock::time_point(std::chrono::seconds(1740809109));
  EXPECT_EQ(iso_utc(epoch_plus), "2025-03-01T06:05:09+00:00");
}

// One instant is read in two zones on either side of midnight: ten hours back from 06:05 is 20:05
// on 28 February, eight hours ahead is 14:05 on 1 March.
TEST(Timestamps, LocalDateFollowsTheConfiguredZone) {
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1740809109));  // 06:05 UTC
  {
    ScopedEnv tz("TZ", "Pacific/Honolulu");  // UTC-10: still the previous day
    // Changing TZ alone need not reach the C library's zone data; tzset makes it read the variable
    // again.
    tzset();
    EXPECT_EQ(local_date(when), "2025-02-28");
  }
  {
    ScopedEnv tz("TZ", "Asia/Shanghai");
    tzset();
    EXPECT_EQ(local_date(when), "2025-03-01");
    // Log times use a space between date and time, and a comma before three digits of
    // milliseconds.
    EXPECT_EQ(local_log_time(when + std::chrono::milliseconds(123)), "2025-03-01 14:05:09,123");
  }
  // Called after both scopes have ended, so later tests in this process get the zone TZ names by
  // then, not the one loaded last above.
  tzset();
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The folder "nested" does not exist yet, so the first write must also create the target's
  // parent.
  fs::path target = dir / "nested" / "file.json";
  write_file_atomic(target, "first");
  write_file_atomic(target, "second");
  EXPECT_EQ(*read_file(target), "second");
  EXPECT_FALSE(fs::exists(dir / "nested" / "file.json.tmp"));
}

TEST(AtomicWrite, FailureKeepsThePreviousFile) {
  TempDir dir;
  fs::path target = dir / "file.json";
  write_file_atomic(target, "kept");
  // A directory where the temporary file should go makes the write fail.
  fs::create_directories(dir / "blocked.tmp");
  // The third argument names the temporary file in place of the default, the target's name plus
  // ".tmp". Since the new text goes there first, a failure at that step leaves the target
  // untouched.
  EXPECT_THROW(write_file_atomic(target, "lost", dir / "blocked.tmp"), IoError);
  EXPECT_EQ(*read_file(target), "kept");
}

// The core reports what failed as data; the user's sentence is worded by the API.
TEST(AtomicWrite, FailureNamesTheOperationPathAndSystemError) {
  // "file" blocks any path below it, because a regular file cannot have children; "busy" is a
  // folder, which a file cannot replace.
  TempDir dir;
  mirandel::testing::write_text(dir / "file", "a regular file");
  fs::create_directories(dir / "busy" / "inside");
  using Operation = IoError::Operation;
  struct Case {
    const char* name;
    fs::path target;
    Operation operation;
    // The path the error must name depends on the step: the temporary file when writing fails, the
    // target itself when replacing fails.
    fs::path failed;
    int error;
    const char* what_prefix;
    const char* reason;
  };
  const Case cases[] = {
      {"folder under a regular file", dir / "file" / "sub" / "x", Operation::Write, dir / "file" / "sub" / "x.tmp",
       ENOTDIR, "write ", "Not a directory"},
      {"target is a folder", dir / "busy", Operation::Replace, dir / "busy", EISDIR, "replace ", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      write_file_atomic(c.target, "lost");
      // Without this line a write that throws nothing would skip the handler and the case would
      // pass unnoticed.
      ADD_FAILURE() << "no IoError";
    } catch (const IoError& error) {
      // Details are null for an error built from a message alone, so this must stop the test
      // before the pointer is used.
      ASSERT_NE(error.details(), nullptr);
      EXPECT_EQ(error.details()->operation, c.operation);
      EXPECT_EQ(error.details()->path, c.failed);
      EXPECT_EQ(error.details()->error_number, c.error);
      // The message is built from operation, path and system reason, for example "replace
      // <folder>/busy: Is a directory".
      EXPECT_EQ(std::string(error.what()), c.what_prefix + c.failed.string() + ": " + c.reason);
    }
    // This matters most for the replace failure, where the temporary file may already have been
    // written and must not stay behind.
    EXPECT_FALSE(fs::exists(c.target.string() + ".tmp"));
  }
}

TEST(AtomicWrite, MessageOnlyErrorCarriesNoDetails) {
  IoError error("无法保存提取的文字：文件编号无效");
  EXPECT_EQ(error.details(), nullptr);
  EXPECT_STREQ(error.what(), "无法保存提取的文字：文件编号无效");
}

TEST(BackupRead, BackupStandsInAsThePolicySays) {
  const std::string good = R"(["main"])";
  const std::string saved = R"(["backup"])";
  // By default the backup replaces a damaged file but not a missing one: a missing file reads as
  // nothing even when a backup exists.
  const BackupPolicy plain{};
  const BackupPolicy missing{.backup_when_missing = true};
  // accepts lets a store treat content that parses as damage. It judges the main file only: with
  // this policy a null main file sends the read to the backup, yet a null backup is still
  // returned.
  const BackupPolicy null_damaged{.accepts = [](const Json& content) { return !content.is_null(); }};
  const BackupPolicy lists_only{.accepts = [](const Json& content) { return content.is_array(); }};
  struct Case {
    const char* name;
    std::optional<std::string> main;
    std::optional<std::string> backup;
    BackupPolicy policy;
    // An empty optional means nothing could be read, while Json(nullptr) means a document was read
    // and its content is null. The two must not be confused.
    std::optional<Json> expected;
  };
  const Case cases[] = {
      {"usable file", good, saved, plain, Json::parse(good)},
      {"missing file reads as nothing", std::nullopt, saved, plain, std::nullopt},
      {"missing file reads as the backup", std::nullopt, saved, missing, Json::parse(saved)},
      {"missing file and backup", std::nullopt, std::nullopt, missing, std::nullopt},
      {"unparsable file", "{broken", saved, plain, Json::parse(saved)},
      {"file that is not UTF-8", "[\"\xff\"]", saved, plain, Json::parse(saved)},
      {"unparsable file and backup", "{broken", "[", plain, std::nullopt},
      {"null is a document", "null", saved, plain, Json(nullptr)},
      {"null is damage", "null", saved, null_damaged, Json::parse(saved)},
      {"backup taken as it stands", "null", "null", null_damaged, Json(nullptr)},
      {"content the store refuses", "{}", saved, lists_only, Json::parse(saved)},
      {"content the store takes", "[]", saved, lists_only, Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "store.json";
    // An empty optional leaves the file out altogether, which is a different case from a file with
    // unusable content.
    if (c.main) mirandel::testing::write_text(path, *c.main);
    if (c.backup) mirandel::testing::write_text(backup_path_of(path), *c.backup);
    EXPECT_EQ(read_json_with_backup(path, c.policy), c.expected);
  }
}

// Each step adds a stronger source while the weaker ones stay in place, so every check shows one
// source overriding another. The first two hold only if MIRANDEL_CROSSREF_URL is not already set
// where the tests run.
TEST(Settings, EnvironmentBeatsFileBeatsDefault) {
  TempDir dir;
  EXPECT_EQ(setting("crossref_url", dir.path()), "https://api.crossref.org");
  mirandel::testing::write_text(dir / "settings.json", R"({"crossref_url": "http://127.0.0.1:9"})");
  // The same key and folder gave the default two lines earlier, so a value kept from the first
  // call would fail here.
  EXPECT_EQ(setting("crossref_url", dir.path()), "http://127.0.0.1:9");
  ScopedEnv env("MIRANDEL_CROSSREF_URL", "http://127.0.0.1:10");
  EXPECT_EQ(setting("crossref_url", dir.path()), "http://127.0.0.1:10");
  // A key without a default is an error for the caller, not an empty setting.
  EXPECT_THROW(setting("no_such_key", dir.path()), std::out_of_range);
}

TEST(Settings, DamagedFileFallsBackToDefaults) {
  TempDir dir;
  // Text that does not parse counts as no settings at all: the lookup gives the default and does
  // not throw.
  mirandel::testing::write_text(dir / "settings.json", "{not json");
  EXPECT_EQ(setting("openalex_url", dir.path()), "https://api.openalex.org");
}
