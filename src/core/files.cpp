#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/text.h"

namespace mirandel {

void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& temp_path) {
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw IoError("无法写入文件：" + temp_path.string() + "（" + std::strerror(errno) + "）");
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fs::remove(temp_path, ec);
      throw IoError("无法写入文件：" + temp_path.string() + "（" + std::strerror(err) + "）");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Flush before the rename so a crash cannot leave an empty file under the real name.
  bool synced = ::fsync(fd) == 0;
  int sync_err = errno;
  if (::close(fd) != 0 || !synced) {
    fs::remove(temp_path, ec);
    throw IoError("无法写入文件：" + temp_path.string() + "（" + std::strerror(sync_err) + "）");
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    int err = errno;
    fs::remove(temp_path, ec);
    throw IoError("无法保存文件：" + target.string() + "（" + std::strerror(err) + "）");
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
