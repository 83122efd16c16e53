#pragma once
// What the program is and where its data lives, whether a newer release exists, and a small
// diagnostics report a person can send along with a problem. The report carries program state
// and the tail of the crash log only: nothing of the person's notes, papers or searches.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/web_window.h"
#include "core/http_client.h"
#include "core/json.h"

namespace mirandel::api {

// The version shown when the program folder has no readable version line.
inline constexpr const char* FALLBACK_VERSION = "0.6.0";
// How long the update check waits for the releases API, in all.
inline constexpr double UPDATE_CHECK_SECONDS = 8.0;

// The version named in a VERSION.txt: the first line whose trimmed text begins with "version"
// (any case) gives what follows its first ":" (the whole line without one), trimmed; the first
// such non-empty value wins. FALLBACK_VERSION when the file is missing, unreadable, not UTF-8
// or names no version.
std::string read_version_file(const std::filesystem::path& path);

// Whether the release `latest` is newer than `current`. Both are compared as lists of
// integers split at "." (1.10 > 1.9, 1.0.1 > 1.0, 1.0 == 1.0.0); when a piece of either is no
// integer, any difference in the texts counts as newer.
bool is_newer_version(const std::string& latest, const std::string& current);

// The platform the program was built for, as the page names it.
const char* platform_name();

class DiagnosticsService {
 public:
  // One data file the page lists, with the label it shows.
  struct DataFile {
    std::string label;
    std::filesystem::path path;
  };
  struct Options {
    std::filesystem::path version_file;
    // The version of the runtime the page runs on, given by the shell.
    std::string runtime_version;
    // In the order the page lists them.
    std::vector<DataFile> data_files;
    // The crash log's last lines; null when there is no crash log.
    std::function<std::string()> recent_log;
    // The releases API's base address, the repository whose releases count (owner/name;
    // empty turns the check off), and the site the releases page is on.
    std::string github_api_url;
    std::string update_repo;
    std::string github_url;
  };

  DiagnosticsService(std::shared_ptr<WindowSlot> main_window, std::shared_ptr<http::HttpClient> http, Options options);

  // ok and `data`: name, version, platform, runtime version and the data files with their
  // sizes (0 for a file that is missing or cannot be examined). Never fails.
  Json get_app_info();
  // ok and `data`: the current version, the latest release's (or null), a message, and the
  // releases page when that release is newer. Never fails: every problem is a message.
  Json check_update();
  // Saves the report where the save dialog says, always as ".json".
  Json export_diagnostics();

 private:
  Json app_info() const;

  std::shared_ptr<WindowSlot> main_window_;
  std::shared_ptr<http::HttpClient> http_;
  Options options_;
};

}  // namespace mirandel::api
