#include "shell/data_folder_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/paths.h"
#include "core/private_folder.h"
#include "shell/instance_lock.h"

namespace mirandel::shell {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

DataFolderMoveOutcome left_in_place(DataFolderMove result, const fs::path& old_folder, const std::string& why) {
  return {result, "data folder left at " + old_folder.string() + ": " + why};
}

// Renames without ever replacing what is at `to`; a file system that cannot promise that
// gets the plain rename once `to` was seen missing.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (present(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

DataFolderMoveOutcome move_data_folder(const fs::path& old_folder, const fs::path& new_folder) {
  std::error_code ec;
  if (old_folder.empty() || !fs::is_directory(old_folder, ec)) return {};
  if (present(new_folder)) {
    return left_in_place(DataFolderMove::NewExists, old_folder, new_folder.string() + " already exists and is used");
  }
  // The instance lock of the old folder keeps a running desktop program or driver from
  // having its folder taken away; it stays held until the folder has moved.
  int lock_fd = ::open((old_folder / INSTANCE_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, PRIVATE_FILE_MODE);
  if (lock_fd < 0) {
    return left_in_place(DataFolderMove::Impossible, old_folder,
                         std::string("cannot lock it: ") + std::strerror(errno));
  }
  int rc;
  do {
    rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return left_in_place(DataFolderMove::InUse, old_folder, "a running instance holds it");
    return left_in_place(DataFolderMove::Impossible, old_folder,
                         std::string("cannot lock it: ") + std::strerror(error));
  }
  create_private_directories(new_folder.parent_path(), ec);
  int error = rename_no_replace(old_folder, new_folder);
  ::close(lock_fd);
  if (error == 0) return {DataFolderMove::Moved, ""};
  if (error == EEXIST || error == ENOTEMPTY) {
    return left_in_place(DataFolderMove::NewExists, old_folder, new_folder.string() + " already exists and is used");
  }
  return left_in_place(DataFolderMove::Impossible, old_folder,
                       "cannot move it to " + new_folder.string() + ": " + std::strerror(error));
}

DataFolderMoveOutcome move_legacy_data_folder() {
  return move_data_folder(legacy_data_directory(), preferred_data_directory());
}

}  // namespace mirandel::shell
