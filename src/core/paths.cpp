#include "core/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/paths_internal.h"

namespace mirandel {

namespace fs = std::filesystem;

namespace {

constexpr const char* DATA_FOLDER_NAME = "KorvaneDesktop";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

fs::path home_folder() {
  std::string home = env("HOME");
  return home.empty() ? fs::path(".") : fs::path(home);
}

// Anything at `path`, a dangling link included: a folder the move must not replace.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

// <prefix> for a program installed as <prefix>/bin/NAME or <prefix>/libexec/mirandel/NAME.
std::optional<fs::path> install_prefix_of(const fs::path& folder) {
  if (folder.filename() == "bin") return folder.parent_path();
  if (folder.filename() == "mirandel" && folder.parent_path().filename() == "libexec") {
    return folder.parent_path().parent_path();
  }
  return std::nullopt;
}

bool within(const fs::path& folder, const fs::path& root) {
  if (root.empty()) return false;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path relative = folder.lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

fs::path preferred_data_directory() {
  std::string local = env("LOCALAPPDATA");
  if (!local.empty()) return fs::path(local) / DATA_FOLDER_NAME;
  // A relative XDG_DATA_HOME is invalid by the base directory rules and ignored.
  std::string xdg = env("XDG_DATA_HOME");
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg) / DATA_FOLDER_NAME;
  return home_folder() / ".local" / "share" / DATA_FOLDER_NAME;
}

fs::path legacy_data_directory() {
  if (!env("LOCALAPPDATA").empty()) return {};
  return home_folder() / "AppData" / "Local" / DATA_FOLDER_NAME;
}

fs::path data_directory() {
  fs::path preferred = preferred_data_directory();
  fs::path legacy = legacy_data_directory();
  std::error_code ec;
  if (!legacy.empty() && !present(preferred) && fs::is_directory(legacy, ec)) return legacy;
  return preferred;
}

fs::path program_root() {
  std::string configured = env("MIRANDEL_ROOT");
  if (!configured.empty()) return fs::path(configured);
  fs::path exe = running_executable();
  if (exe.empty()) return fs::path(MIRANDEL_SOURCE_ROOT);
  return internal::program_root_for(exe, MIRANDEL_BUILD_ROOT, MIRANDEL_SOURCE_ROOT);
}

std::vector<fs::path> helper_program_directories() {
  fs::path exe = running_executable();
  if (exe.empty()) return {};
  return internal::helper_program_directories_for(exe);
}

namespace internal {

fs::path program_root_for(const fs::path& executable, const fs::path& build_root, const fs::path& source_root) {
  fs::path folder = executable.parent_path();
  std::optional<fs::path> prefix = install_prefix_of(folder);
  std::error_code ec;
  if (!within(folder, build_root)) {
    // Installed: the root is where the package puts it, even when it is missing, so that
    // start-up reports the incomplete install instead of showing some other page.
    return prefix ? *prefix / "share" / "mirandel" : folder;
  }
  if (fs::is_regular_file(folder / "web" / "index.html", ec)) return folder;
  // An install staged inside the build tree.
  if (prefix && fs::is_directory(*prefix / "share" / "mirandel", ec)) return *prefix / "share" / "mirandel";
  return source_root;
}

std::vector<fs::path> helper_program_directories_for(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  std::vector<fs::path> folders = {folder};
  if (folder.filename() == "bin") folders.push_back(folder.parent_path() / "libexec" / "mirandel");
  return folders;
}

}  // namespace internal

}  // namespace mirandel
