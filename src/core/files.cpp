#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/posix_io.h"
#include "core/text.h"

namespace mirandel {

void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& temp_path) {
  using Operation = IoError::Operation;
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  int fd = posix::open_file(temp_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
}

void write_file_atomic(const fs::path& target, std::string_view data) {
  write_file_atomic(target, data, fs::path(target.string() + ".tmp"));
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  Json value = Json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> read_json_with_backup(const fs::path& path, BackupPolicy policy) {
  std::error_code ec;
  std::optional<Json> content;
  if (fs::exists(path, ec)) {
    content = read_json_file(path);
  } else if (!policy.backup_when_missing) {
    return std::nullopt;
  }
  if (content && !(policy.null_is_damaged && content->is_null())) return content;
  return read_json_file(backup_path_of(path));
}

fs::path backup_path_of(const fs::path& path) { return fs::path(path.string() + ".bak"); }

fs::path temp_path_of(const fs::path& path) {
  fs::path temp = path;
  return temp.replace_extension(".tmp");
}

void write_json_with_backup(const fs::path& path, const Json& value) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::copy_file(path, backup_path_of(path), fs::copy_options::overwrite_existing, ec);
  write_file_atomic(path, dump_pretty(value), temp_path_of(path));
}

}  // namespace mirandel
