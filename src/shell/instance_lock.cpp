#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace mirandel::shell {

namespace fs = std::filesystem;

namespace {

// Descriptors stay open (and their locks held) until the process ends.
int open_lock_file(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

int lock_with_retry(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool acquire_single_instance(const fs::path& data_dir) {
  int fd = open_lock_file(data_dir / "instance.lock");
  if (fd < 0) return true;  // cannot guard: start as the only instance
  if (lock_with_retry(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return !held_elsewhere;
  }
  return true;
}

DriverLock acquire_driver_lock(const fs::path& data_dir) {
  // A shared hold on the instance lock tells apart "desktop running" (exclusive holder)
  // from other headless drivers (shared holders), which then queue on a second lock.
  int instance_fd = open_lock_file(data_dir / "instance.lock");
  if (instance_fd >= 0 && lock_with_retry(instance_fd, LOCK_SH | LOCK_NB) != 0) {
    bool busy = errno == EWOULDBLOCK;
    ::close(instance_fd);
    if (busy) return DriverLock::DesktopRunning;
  }
  int driver_fd = open_lock_file(data_dir / "driver.lock");
  if (driver_fd >= 0) lock_with_retry(driver_fd, LOCK_EX);
  return DriverLock::Acquired;
}

}  // namespace mirandel::shell
