#include "core/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace mirandel {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

fs::path data_directory() {
  std::string base = env("LOCALAPPDATA");
  if (base.empty()) {
    std::string home = env("HOME");
    fs::path root = home.empty() ? fs::path(".") : fs::path(home);
    return root / "AppData" / "Local" / "KorvaneDesktop";
  }
  return fs::path(base) / "KorvaneDesktop";
}

fs::path program_root() {
  std::string configured = env("MIRANDEL_ROOT");
  if (!configured.empty()) return fs::path(configured);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path dir = exe.parent_path();
    if (fs::exists(dir / "web" / "index.html", ec)) return dir;
  }
  return fs::path(MIRANDEL_SOURCE_ROOT);
}

}  // namespace mirandel
