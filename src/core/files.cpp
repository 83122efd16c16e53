#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/posix_io.h"
#include "core/private_folder.h"
#include "core/text.h"

namespace mirandel {

namespace {

// After a rename the folder holds the new name only in memory until it is flushed. The file
// itself is already on disk, so a failure here is reported in the log, not to the caller; a
// file system that cannot flush folders at all (EINVAL) is not worth a line each write.
void sync_folder_of(const fs::path& target) {
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (posix::sync_directory(folder)) return;
  int error = errno;
  if (error == EINVAL) return;
  log::warning("could not flush folder " + folder.string() + " after replacing " + target.filename().string() + ": " +
               std::generic_category().message(error));
}

std::optional<Json> parse_json_bytes(const std::string& bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return parse_json_bounded(bytes);
}

bool usable(const std::optional<Json>& content, BackupPolicy policy) { return content && policy.accepts(*content); }

}  // namespace

// A damaged file is set aside rather than made the backup, so it can never take the place of
// what may be the last good copy.
void keep_previous_file(const fs::path& path, BackupPolicy policy, bool backup_usable) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) return;
  const bool good = usable(parse_json_bytes(*bytes), policy);
  if (good && !backup_usable) return;
  fs::path copy = good ? backup_path_of(path) : damaged_path_of(path);
  try {
    write_file_atomic(copy, *bytes, fs::path(copy.string() + ".tmp"));
  } catch (const IoError& error) {
    // The earlier copy is still whole; the write itself matters more than a fresher backup.
    log::warning("could not keep a copy of " + path.string() + ": " + error.what());
  }
}

void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& temp_path) {
  using Operation = IoError::Operation;
  std::error_code ec;
  if (target.has_parent_path()) create_private_directories(target.parent_path(), ec);
  int fd = posix::open_file(temp_path, O_WRONLY | O_CREAT | O_TRUNC, PRIVATE_FILE_MODE);
  if (fd < 0) throw IoError(Operation::Write, temp_path, errno);
  if (!posix::write_all(fd, data.data(), data.size())) {
    int error = errno;
    ::close(fd);
    fs::remove(temp_path, ec);
    throw IoError(Operation::Write, temp_path, error);
  }
  // Flush before the rename so a crash cannot leave an empty file under the real name.
  if (!posix::sync_and_close(fd)) {
    int error = errno;
    fs::remove(temp_path, ec);
    throw IoError(Operation::Write, temp_path, error);
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    int error = errno;
    fs::remove(temp_path, ec);
    throw IoError(Operation::Replace, target, error);
  }
  sync_folder_of(target);
}

void write_file_atomic(const fs::path& target, std::string_view data) {
  write_file_atomic(target, data, fs::path(target.string() + ".tmp"));
}

std::optional<std::string> read_file(const fs::path& path) {
  // Read straight into a string of the file's size: a stream buffer would copy it twice.
  int fd = posix::open_file(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  bool read = posix::read_all(fd, bytes);
  ::close(fd);
  if (!read) return std::nullopt;
  return bytes;
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return parse_json_bytes(*bytes);
}

std::optional<Json> read_json_with_backup(const fs::path& path, BackupPolicy policy) {
  std::error_code ec;
  std::optional<Json> content;
  if (fs::exists(path, ec)) {
    content = read_json_file(path);
  } else if (!policy.backup_when_missing) {
    return std::nullopt;
  }
  if (usable(content, policy)) return content;
  return read_json_file(backup_path_of(path));
}

fs::path backup_path_of(const fs::path& path) { return fs::path(path.string() + ".bak"); }

fs::path damaged_path_of(const fs::path& path) { return fs::path(path.string() + ".damaged"); }

fs::path temp_path_of(const fs::path& path) {
  fs::path temp = path;
  return temp.replace_extension(".tmp");
}

void write_json_with_backup(const fs::path& path, const Json& value, BackupPolicy policy) {
  keep_previous_file(path, policy);
  write_file_atomic(path, dump_pretty(value), temp_path_of(path));
}

}  // namespace mirandel
