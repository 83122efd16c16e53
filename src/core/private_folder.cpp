/*
 * Keeps folders private by creating them with narrow modes and by taking excess permission bits
 * off existing ones. secure_data_directory creates the data folder if needed and calls
 * narrow_to_owner only when the folder's own mode is too wide. That walk reaches the root last, so
 * a run killed midway is repeated by the next call.
 */
#include "core/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/paths.h"

namespace mirandel {

namespace fs = std::filesystem;

namespace {

// Only removes bits: a file at 0644 becomes 0600, while one at 0400 stays as it is. Links, sockets
// and other special entries are left alone.
void narrow_one(const fs::path& path, mode_t wanted_mask) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return;
  // 07777 includes the setuid, setgid and sticky bits, so a folder at 02700 counts as too wide and
  // ends at 0700.
  mode_t mode = info.st_mode & 07777;
  if ((mode & ~wanted_mask) == 0) return;
  if (::chmod(path.c_str(), mode & wanted_mask) != 0) {
    log::warning("could not make " + path.string() + " private: " + std::generic_category().message(errno));
  }
}

}  // namespace

bool create_private_directories(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) return false;
  std::vector<fs::path> missing;
  // Climbs to the nearest existing ancestor, collecting missing folders deepest first. With /a
  // present, /a/b/c gives {/a/b/c, /a/b}, which the second loop creates in reverse.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    if (ec) return false;
    missing.push_back(at);
    // The root is its own parent, so without this stop the climb might not end.
    if (at == at.parent_path()) break;
  }
  if (ec) return false;
  bool created = false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    bool made = ::mkdir(it->c_str(), PRIVATE_FOLDER_MODE) == 0;
    // EEXIST means the folder appeared after the check; the is_directory test below catches a
    // non-folder of that name.
    if (!made && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
    created = made && *it == folder;
  }
  if (!fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  return created && !ec;
}

void narrow_to_owner(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code kind_error;
    if (entry.is_symlink(kind_error)) continue;
    narrow_one(entry.path(), entry.is_directory(kind_error) ? PRIVATE_FOLDER_MODE : PRIVATE_FILE_MODE);
  }
  if (ec) log::warning("could not walk " + folder.string() + " to make it private: " + ec.message());
  narrow_one(folder, PRIVATE_FOLDER_MODE);
}

void secure_data_directory() {
  fs::path folder = data_directory();
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) {
    log::warning("could not create the data folder " + folder.string() + ": " + ec.message());
    return;
  }
  // Only a folder wider than owner-only needs the walk: narrowing makes the folder itself
  // private last, after its contents, and the program creates everything in it private, so a
  // private folder holds nothing wider unless someone else put it there.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      (info.st_mode & 07777 & ~PRIVATE_FOLDER_MODE) == 0) {
    return;
  }
  narrow_to_owner(folder);
}

}  // namespace mirandel
