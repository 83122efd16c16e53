#pragma once
// Makes sure a compatible local AI service answers: one already running is used as it is;
// otherwise the service program is started as a child of this program, on the configured
// port or, when an incompatible service holds that address, on a free loopback port.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ai/backend_client.h"

namespace mirandel::shell {

inline constexpr double BACKEND_REQUEST_TIMEOUT = 60.0;
inline constexpr double BACKEND_STARTUP_WAIT_SECONDS = 15.0;
inline constexpr double BACKEND_STOP_GRACE_SECONDS = 3.0;
// The user's search settings in the data folder; this program only reads them.
inline constexpr const char* SEARCH_CONFIG_FILE = "search_config.json";
// The child's environment variable carrying the `baidu_token` of SEARCH_CONFIG_FILE.
inline constexpr const char* BAIDU_TOKEN_VARIABLE = "BAIDU_SEARCH_TOKEN";

struct BackendLaunchOptions {
  std::string base_url;  // where a running service is looked for, and the child's port
  // Executables in order of preference: the first that exists is started.
  std::vector<std::filesystem::path> candidates;
  std::filesystem::path log_path;  // the child's output, appended
  double startup_wait_seconds = BACKEND_STARTUP_WAIT_SECONDS;
  std::ostream* warnings = nullptr;  // where the start-up warning goes; null: standard error
};

// The program's own choices: the backend_url setting; MIRANDEL_BACKEND_PROGRAM when set, else
// MirandelBackend in the program root, in its backend folder, beside the running executable
// (where the build puts it) and in <prefix>/libexec/mirandel for a program in <prefix>/bin
// (where the package puts it); backend.log in the data folder.
BackendLaunchOptions default_backend_launch_options();

// A client for the service to use (60 s request time-out). Starts and records the child when
// no compatible service answers and waits up to `startup_wait_seconds` for it. The child's
// environment alone carries the Baidu search token of SEARCH_CONFIG_FILE, when there is one. Never fails:
// when nothing could be started the client simply fails on use.
std::shared_ptr<ai::BackendClient> start_or_reuse_backend(const BackendLaunchOptions& options);

// Stops the recorded child (SIGTERM, 3 s grace, SIGKILL) and forgets it; does nothing when
// there is none or it has already ended. Safe to call any number of times, from any thread.
void stop_backend_child();

// A client for the configured address that neither probes nor starts anything.
std::shared_ptr<ai::BackendClient> configured_backend_client();

// A port on 127.0.0.1 that was free a moment ago (bound with port 0, then released).
int free_loopback_port();

}  // namespace mirandel::shell
