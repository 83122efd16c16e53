#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/private_folder.h"

namespace mirandel::shell {

namespace fs = std::filesystem;

namespace {

// Descriptors stay open (and their locks held) until the process ends.
int open_lock_file(const fs::path& path) {
  std::error_code ec;
  create_private_directories(path.parent_path(), ec);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, PRIVATE_FILE_MODE);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

enum class Outcome { Locked, Busy, Failed };

// Locks `fd`, closing it unless the lock was taken.
Outcome lock_or_close(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Outcome::Locked;
  Outcome outcome = errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
  ::close(fd);
  return outcome;
}

}  // namespace

InstanceLock acquire_single_instance(const fs::path& data_dir) {
  int fd = open_lock_file(data_dir / INSTANCE_LOCK_FILE);
  if (fd < 0) return InstanceLock::Unavailable;
  switch (lock_or_close(fd, LOCK_EX | LOCK_NB)) {
    case Outcome::Locked:
      return InstanceLock::Acquired;
    case Outcome::Busy:
      return InstanceLock::AlreadyRunning;
    case Outcome::Failed:
      break;
  }
  return InstanceLock::Unavailable;
}

DriverLock acquire_driver_lock(const fs::path& data_dir) {
  // A shared hold on the instance lock tells apart "desktop running" (exclusive holder)
  // from other headless drivers (shared holders), which then queue on a second lock.
  int instance_fd = open_lock_file(data_dir / INSTANCE_LOCK_FILE);
  if (instance_fd < 0) return DriverLock::Unavailable;
  switch (lock_or_close(instance_fd, LOCK_SH | LOCK_NB)) {
    case Outcome::Locked:
      break;
    case Outcome::Busy:
      return DriverLock::DesktopRunning;
    case Outcome::Failed:
      return DriverLock::Unavailable;
  }
  int driver_fd = open_lock_file(data_dir / "driver.lock");
  if (driver_fd < 0 || lock_or_close(driver_fd, LOCK_EX) != Outcome::Locked) return DriverLock::Unavailable;
  return DriverLock::Acquired;
}

}  // namespace mirandel::shell
