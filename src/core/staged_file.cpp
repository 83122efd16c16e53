/*
 * Puts new files and folders in place by rename. A StagedFile writes its data through
 * write_file_durable when constructed; install() renames it over the target, and the destructor
 * deletes it if that did not happen. To change several files together, construct all the objects
 * first and install them afterwards.
 */
#include "core/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/posix_io.h"
#include "core/private_folder.h"

namespace mirandel {

namespace {

void sync_folder(const fs::path& folder) {
  // An empty folder means a bare file name, hence the current directory. EINVAL is passed over
  // because some file systems cannot flush a folder; other failures are only logged, as the rename
  // has already happened.
  if (!posix::sync_directory(folder.empty() ? fs::path(".") : folder) && errno != EINVAL)
    log::warning("could not flush folder " + folder.string() + ": " + std::generic_category().message(errno));
}

}  // namespace

void write_file_durable(const fs::path& path, std::string_view data) {
  std::error_code ec;
  int fd = posix::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, PRIVATE_FILE_MODE);
  if (fd < 0) throw IoError(IoError::Operation::Write, path, errno);
  bool written = posix::write_all(fd, data.data(), data.size());
  // Saved at once, since the close and remove below may change errno.
  int error = errno;
  if (!written) {
    ::close(fd);
  } else if (!posix::sync_and_close(fd)) {
    written = false;
    error = errno;
  }
  if (!written) {
    fs::remove(path, ec);
    throw IoError(IoError::Operation::Write, path, error);
  }
}

StagedFile::StagedFile(fs::path target, std::string_view data)
    : target_(std::move(target)), staged_(target_.string() + ".incoming") {
  std::error_code ec;
  if (target_.has_parent_path()) create_private_directories(target_.parent_path(), ec);
  // If this throws, the destructor does not run; write_file_durable has already tried to remove
  // the partial file.
  write_file_durable(staged_, data);
}

StagedFile::~StagedFile() {
  if (installed_) return;
  std::error_code ec;
  fs::remove(staged_, ec);
}

void StagedFile::install() {
  if (::rename(staged_.c_str(), target_.c_str()) != 0) throw IoError(IoError::Operation::Replace, target_, errno);
  installed_ = true;
  sync_folder(target_.parent_path());
}

void exchange_folders(const fs::path& incoming, const fs::path& target) {
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) {
    if (::rename(incoming.c_str(), target.c_str()) != 0) throw IoError(IoError::Operation::Replace, target, errno);
  } else if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) throw IoError(IoError::Operation::Replace, target, errno);
    // No atomic exchange on this file system: for a moment `target` is missing.
    const fs::path aside = incoming.string() + ".old";
    // A filled folder left under this name by an interrupted swap would make the next rename fail.
    fs::remove_all(aside, ec);
    if (::rename(target.c_str(), aside.c_str()) != 0) throw IoError(IoError::Operation::Replace, target, errno);
    if (::rename(incoming.c_str(), target.c_str()) != 0) {
      // Kept because the rename that puts the old folder back may change errno.
      int error = errno;
      ::rename(aside.c_str(), target.c_str());
      throw IoError(IoError::Operation::Replace, target, error);
    }
    ::rename(aside.c_str(), incoming.c_str());
  }
  sync_folder(target.parent_path());
}

}  // namespace mirandel
