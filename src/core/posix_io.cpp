/*
 * Wraps raw POSIX calls so that each finishes its job or reports through errno. A caller opens a
 * file, fills or drains it through the descriptor, and ends a written one with sync_and_close,
 * which uses the descriptor up. No state is kept between calls. A separate helper prepares
 * attributes for posix_spawn.
 */
#include "core/posix_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mirandel::posix {

int open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  while (true) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool write_all(int fd, const void* data, size_t size) noexcept {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // No progress and no error: give up rather than spin.
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::string& out) {
  struct stat info {};
  // The size is only a hint that avoids regrowing: a pipe reports 0 and a file may still grow, so
  // the loop reads until read(2) returns 0.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(out.size() + static_cast<size_t>(info.st_size));
  std::vector<char> buffer(1 << 16);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
}

bool sync_and_close(int fd) noexcept {
  bool ok = ::fsync(fd) == 0;
  // close(2) may overwrite errno, so the flush's error is kept here and put back at the end.
  int error = errno;
  // A failed close may still report a write the flush did not catch (e.g. on NFS).
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  errno = error;
  return ok;
}

bool sync_directory(const std::filesystem::path& path) {
  int fd = open_file(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  return sync_and_close(fd);
}

void init_own_group_spawn_attributes(posix_spawnattr_t& attributes) {
  posix_spawnattr_init(&attributes);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Without these flags posix_spawn ignores the values set above. Group 0 makes the child's own
  // pid its group id.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace mirandel::posix
