#include "shell/backend_launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ai/backend_owned.h"
#include "core/backend_secret.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/private_folder.h"
#include "core/settings.h"
#include "core/url.h"
#include "shell/child_process.h"

namespace mirandel::shell {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* PROGRAM_NAME = "MirandelBackend";
constexpr auto PROBE_PAUSE = std::chrono::milliseconds(250);
constexpr int BUSY_PROBE_MS = 500;

class OwnedChild : public ai::OwnedBackend {
 public:
  explicit OwnedChild(std::shared_ptr<ChildProcess> child) : child_(std::move(child)) {}
  bool has_exited() override { return child_->has_exited(); }
  void stop() override { child_->stop(BACKEND_STOP_GRACE_SECONDS); }

 private:
  std::shared_ptr<ChildProcess> child_;
};

int port_of(const std::string& base_url) {
  auto parts = url::parse(base_url);
  if (parts && !parts->port.empty()) {
    try {
      return std::stoi(parts->port);
    } catch (const std::exception&) {
    }
  }
  return ai::DEFAULT_BACKEND_PORT;
}

// Whether something accepts connections on 127.0.0.1:port; any failure counts as free.
bool port_busy(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool busy = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    busy = true;
  } else if (errno == EINPROGRESS) {
    pollfd watch{fd, POLLOUT, 0};
    if (::poll(&watch, 1, BUSY_PROBE_MS) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      busy = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return busy;
}

// The child's output file, or -1 when it cannot be opened (the output is then discarded).
int open_log(const fs::path& path) {
  if (path.empty()) return -1;
  std::error_code ignored;
  create_private_directories(path.parent_path(), ignored);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void wait_for_startup(const ai::BackendClient& client, ChildProcess& child, const BackendLaunchOptions& options) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(options.startup_wait_seconds));
  while (Clock::now() < deadline) {
    if (client.supports_required_features(ai::HEALTH_TIMEOUT_SECONDS) || child.has_exited()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(PROBE_PAUSE, deadline - Clock::now()));
  }
  if (child.has_exited()) return;
  int port = port_of(client.base_url());
  std::ostream& out = options.warnings ? *options.warnings : std::cerr;
  out << "[警告] AI 后端启动超时（端口 " << port << "）"
      << (port_busy(port) ? "：端口已被其他进程占用，请关闭残留进程后重试" : "：请检查 backend.log 排查") << std::endl;
}

// The user's Baidu search token from search_config.json in the data folder, for the service's
// web search; empty when the file is missing, unreadable or names none. Never logged.
std::string baidu_search_token(const fs::path& data_folder) {
  std::error_code ec;
  const fs::path config = data_folder / SEARCH_CONFIG_FILE;
  if (!fs::is_regular_file(config, ec)) return "";
  std::optional<std::string> bytes = read_file(config);
  if (!bytes) return "";
  std::optional<Json> parsed = parse_json_bounded(*bytes);
  if (!parsed || !parsed->is_object()) return "";
  auto token = parsed->find("baidu_token");
  return token == parsed->end() ? "" : json_text(*token);
}

void stop_at_exit() {
  try {
    stop_backend_child();
  } catch (...) {
  }
}

}  // namespace

BackendLaunchOptions default_backend_launch_options() {
  BackendLaunchOptions options;
  options.base_url = setting("backend_url");
  const char* chosen = std::getenv("MIRANDEL_BACKEND_PROGRAM");
  if (chosen && *chosen) {
    options.candidates.emplace_back(chosen);
  } else {
    fs::path root = program_root();
    options.candidates = {root / PROGRAM_NAME, root / "backend" / PROGRAM_NAME};
    // Beside the executable (where the build puts it), then where a package puts it.
    for (const fs::path& folder : helper_program_directories()) {
      fs::path helper = folder / PROGRAM_NAME;
      if (std::find(options.candidates.begin(), options.candidates.end(), helper) == options.candidates.end()) {
        options.candidates.push_back(helper);
      }
    }
  }
  options.log_path = data_directory() / "backend.log";
  return options;
}

std::shared_ptr<ai::BackendClient> start_or_reuse_backend(const BackendLaunchOptions& options) {
  std::string shared_secret;
  try {
    shared_secret = secret::load_or_create(data_directory());
  } catch (const Error& error) {
    // The client tries again on use and tells the user what is wrong.
    log::error("shared secret of the AI service unavailable: " + log::field(error.what()));
  }
  auto client = std::make_shared<ai::BackendClient>(options.base_url, BACKEND_REQUEST_TIMEOUT, shared_secret);
  // Reused only when it proves the secret: the user's own service, never another user's.
  if (client->supports_required_features(ai::HEALTH_TIMEOUT_SECONDS)) return client;
  if (client->is_healthy(ai::HEALTH_TIMEOUT_SECONDS)) {
    // An older or a stranger's service holds the address: ours gets a port of its own and is
    // the only one used.
    int port = free_loopback_port();
    if (port > 0) {
      client = std::make_shared<ai::BackendClient>("http://127.0.0.1:" + std::to_string(port), BACKEND_REQUEST_TIMEOUT,
                                                   shared_secret);
    }
  }

  if (options.candidates.empty()) return client;
  fs::path program = options.candidates.front();
  for (const fs::path& candidate : options.candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      program = candidate;
      break;
    }
  }
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) return client;

  int log_fd = open_log(options.log_path);
  ChildSpec spec;
  spec.program = program;
  // The secret travels in the environment, never on the command line other users can read;
  // an empty one (replacing any inherited) lets the child read the data folder's itself.
  std::vector<std::pair<std::string, std::string>> settings = {
      {"MIRANDEL_BACKEND_PORT", std::to_string(port_of(client->base_url()))},
      {secret::ENVIRONMENT_VARIABLE, shared_secret}};
  // The token goes to the child alone: this process never holds it in its own environment,
  // where every later child and any crash report would see it.
  std::string token = baidu_search_token(data_directory());
  if (!token.empty()) settings.emplace_back(BAIDU_TOKEN_VARIABLE, std::move(token));
  spec.environment = environment_with(settings);
  spec.output_fd = log_fd;
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(spec);
  } catch (const std::exception& error) {
    log::warning("AI service not started: " + log::field(error.what()));
  }
  if (log_fd >= 0) ::close(log_fd);
  if (!child) {
    ai::set_owned_backend(nullptr);
    return client;
  }
  ai::set_owned_backend(std::make_shared<OwnedChild>(child));
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(stop_at_exit); });
  wait_for_startup(*client, *child, options);
  return client;
}

void stop_backend_child() {
  std::shared_ptr<ai::OwnedBackend> owned = ai::owned_backend();
  if (!owned || owned->has_exited()) return;
  owned->stop();
  ai::clear_owned_backend(owned);
}

std::shared_ptr<ai::BackendClient> configured_backend_client() {
  return std::make_shared<ai::BackendClient>(setting("backend_url"), BACKEND_REQUEST_TIMEOUT);
}

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace mirandel::shell
