/*
 * Sends a browser the files that save dialogs handed out, and builds the two header values that go
 * with them. A request first has to match a handed-out path, then the file is opened, then the
 * open descriptor is checked; a failure at any of these gives the same 404 body. After that the
 * response owns the descriptor through its content provider, which reads the file piece by piece
 * as httplib asks for more.
 */
#include "shell/serve_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "core/json.h"
#include "core/posix_io.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::shell {

namespace {

constexpr size_t READ_BYTES = 64 * 1024;

// Closes the descriptor when the last part of the answer that reads it is gone.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

void not_found(httplib::Response& res) {
  Json body = Json::object();
  body["error"] = "找不到可下载的文件";
  res.status = 404;
  res.set_content(dump_compact(body), "application/json; charset=utf-8");
}

}  // namespace

std::string saved_paths_header(const std::vector<std::string>& paths) {
  std::string value;
  for (const std::string& path : paths) {
    if (!value.empty()) value += ",";
    value += url::percent_encode(path, "");
  }
  return value;
}

std::string attachment_disposition(std::string_view name) {
  std::string fallback;
  for (char32_t cp : text::decode(text::to_valid_utf8(name))) {
    // A quote or backslash would break the quoted string, so `a"b%.pdf` falls back to `a_b_.pdf`;
    // a non-ASCII code point becomes one underscore.
    bool plain = cp >= 0x20 && cp < 0x7f && cp != U'"' && cp != U'\\' && cp != U'%';
    fallback.push_back(plain ? static_cast<char>(cp) : '_');
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + url::percent_encode(name, "");
}

void answer_download(const ServeUploads& uploads, const std::string& path, httplib::Response& res) {
  if (!uploads.is_saved(path)) return not_found(res);
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = posix::open_file(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return not_found(res);
  // From here on the shared owner closes the descriptor, on the early return below as well.
  auto file = std::make_shared<OpenFile>(fd);
  struct stat info {};
  // The check is on the open descriptor, so type and size belong to the file that will be read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return not_found(res);
  res.status = 200;
  res.set_header("Content-Disposition", attachment_disposition(std::filesystem::path(path).filename().string()));
  res.set_content_provider(static_cast<size_t>(info.st_size), "application/octet-stream",
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buffer[READ_BYTES];
                             ssize_t n;
                             do {
                               // One call sends at most 64 KiB: with full reads, 150,000 bytes go
                               // out as 65,536, 65,536 and 18,928.
                               n = ::pread(file->fd, buffer, std::min(length, READ_BYTES), static_cast<off_t>(offset));
                             } while (n < 0 && errno == EINTR);
                             // A file that shrank or cannot be read any more ends the answer short: the browser
                             // reports a failed download rather than keeping a wrong file.
                             if (n <= 0) return false;
                             return sink.write(buffer, static_cast<size_t>(n));
                           });
}

}  // namespace mirandel::shell
