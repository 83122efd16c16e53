// The small stores' file discipline: which file becomes the backup, what a failed write
// leaves, too-deep files, and flushing the folder after a rename.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/files.h"
#include "core/posix_io.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::read_text;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

// Depth 2 gives [[]]: the brackets balance, so the text is well-formed JSON and only its depth can
// make a reader refuse it.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string GOOD_BACKUP = R"(["good backup"])";

// The same policy goes to the write and to the read, so both judge the store file by one rule.
struct DamagedCase {
  const char* name;
  std::string main;
  BackupPolicy policy;
};

std::vector<DamagedCase> damaged_cases() {
  // The first three are refused under the default policy. The last two parse, and only their
  // accepts predicate makes them damage; plain null is a usable document in
  // UsableFileBecomesTheBackup.
  return {
      {"unparsable", "{broken", {}},
      {"not UTF-8", "[\"\xff\"]", {}},
      {"nested too deep", nested_arrays(MAX_JSON_DEPTH * 2), {}},
      {"null where null is damage", "null", {.accepts = [](const Json& content) { return !content.is_null(); }}},
      {"object where the store reads only lists",
       "{}",
       {.accepts = [](const Json& content) { return content.is_array(); }}},
  };
}

}  // namespace

TEST(StoreFileWrite, FailedWriteOverADamagedFileLeavesTheBackupGoodAndRead) {
  for (const DamagedCase& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "store.json";
    write_text(path, c.main);
    write_text(backup_path_of(path), GOOD_BACKUP);
    // A folder standing at the temporary path blocks the write there, which must surface as
    // IoError.
    fs::create_directories(temp_path_of(path));
    EXPECT_THROW(write_json_with_backup(path, Json::array({"lost"}), c.policy), IoError);
    // The damaged file must not have been copied over the backup before the failure, since the
    // backup is then the one usable copy.
    EXPECT_EQ(read_text(backup_path_of(path)), GOOD_BACKUP);
    EXPECT_EQ(read_json_with_backup(path, c.policy), Json::parse(GOOD_BACKUP));
  }
}

TEST(StoreFileWrite, WriteOverADamagedFileKeepsTheGoodBackupAndSetsTheDamageAside) {
  for (const DamagedCase& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "store.json";
    write_text(path, c.main);
    write_text(backup_path_of(path), GOOD_BACKUP);
    write_json_with_backup(path, Json::array({"new"}), c.policy);
    EXPECT_EQ(read_json_with_backup(path, c.policy), Json::array({"new"}));
    EXPECT_EQ(read_text(backup_path_of(path)), GOOD_BACKUP);
    // Compared as raw text, because the damaged content may not parse; even the 0xFF byte must
    // survive.
    EXPECT_EQ(read_text(damaged_path_of(path)), c.main);
    EXPECT_FALSE(fs::exists(temp_path_of(path)));
    EXPECT_FALSE(fs::exists(backup_path_of(path).string() + ".tmp"));
  }
}

TEST(StoreFileWrite, UsableFileBecomesTheBackup) {
  struct Case {
    const char* name;
    // Without a value no store file is written first, so there is nothing to turn into a backup.
    std::optional<std::string> main;
    BackupPolicy policy;
    std::string backup_after;
  };
  const Case cases[] = {
      {"list", R"(["previous"])", {}, R"(["previous"])"},
      {"null where null is a document", "null", {}, "null"},
      {"no file yet keeps the old backup", std::nullopt, {}, GOOD_BACKUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "store.json";
    if (c.main) write_text(path, *c.main);
    write_text(backup_path_of(path), GOOD_BACKUP);
    write_json_with_backup(path, Json::array({"new"}), c.policy);
    EXPECT_EQ(read_text(backup_path_of(path)), c.backup_after);
    EXPECT_FALSE(fs::exists(damaged_path_of(path)));
  }
}

// The backup goes through its own temporary name: when that fails the old backup is still
// whole, and the store's write goes on.
TEST(StoreFileWrite, BackupIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  fs::path path = dir / "store.json";
  write_text(path, R"(["previous"])");
  write_text(backup_path_of(path), GOOD_BACKUP);
  fs::path backup_temp = backup_path_of(path).string() + ".tmp";
  // The folder blocks only the backup's temporary name; the store's own stays free, so its write
  // can still succeed.
  fs::create_directories(backup_temp);
  write_json_with_backup(path, Json::array({"new"}));
  EXPECT_EQ(read_text(backup_path_of(path)), GOOD_BACKUP);
  EXPECT_EQ(read_json_with_backup(path), Json::array({"new"}));

  // With the way clear, the next write makes the current ["new"] the backup and ["newer"] the
  // store.
  fs::remove(backup_temp);
  write_json_with_backup(path, Json::array({"newer"}));
  EXPECT_EQ(read_json_file(backup_path_of(path)), Json::array({"new"}));
  EXPECT_FALSE(fs::exists(backup_temp));
}

TEST(JsonFileRead, TooDeepFileIsDamagedAndReadsAsTheBackup) {
  TempDir dir;
  fs::path path = dir / "store.json";
  // Sixteen levels must read, which ties the refusal below to depth and not to nested arrays as
  // such.
  write_text(path, nested_arrays(16));
  EXPECT_TRUE(read_json_file(path).has_value());
  write_text(path, nested_arrays(MAX_JSON_DEPTH * 2));
  // read_json_file reports damage as an empty result; falling back is the work of
  // read_json_with_backup.
  EXPECT_EQ(read_json_file(path), std::nullopt);
  write_text(backup_path_of(path), GOOD_BACKUP);
  EXPECT_EQ(read_json_with_backup(path), Json::parse(GOOD_BACKUP));
}

TEST(PosixIo, SyncDirectoryFlushesAFolderAndReportsWhatIsNone) {
  TempDir dir;
  write_text(dir / "file", "x");
  EXPECT_TRUE(posix::sync_directory(dir.path()));
  EXPECT_FALSE(posix::sync_directory(dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
  // A plain file exists and could be opened, so the call has to insist on a folder to report
  // ENOTDIR.
  EXPECT_FALSE(posix::sync_directory(dir / "file"));
  EXPECT_EQ(errno, ENOTDIR);
}
