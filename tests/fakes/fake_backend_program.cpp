// A tiny stand-in for the AI service program, for the launcher's tests. It serves GET /health on
// 127.0.0.1:$MIRANDEL_BACKEND_PORT and behaves as FAKE_BACKEND_MODE says:
//   compatible (default)  healthy, lists "knowledge.detailed_map", proves the shared secret
//                         (MIRANDEL_BACKEND_SECRET, else the data folder's) for a nonce
//   incompatible          healthy, without that capability
//   stranger              compatible, but cannot prove the secret
//   silent                never listens, runs until ended
//   stubborn              compatible, but ignores SIGTERM
//   exit                  ends at once with status 3
//   slow                  waits FAKE_BACKEND_DELAY seconds (default 1), then compatible
// When FAKE_BACKEND_INFO names a file, it first writes there (atomically) what the tests check:
// {"pid", "pgid", "ppid", "port", "fds", "secret"}: the descriptors it found open when it
// started and the secret its environment gave it.
#include <dirent.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/backend_secret.h"
#include "core/paths.h"
#include "fakes/health_proof.h"

namespace {

std::string env(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

void write_info(const std::string& path, int port, const std::vector<int>& fds) {
  std::string json = "{\"pid\": " + std::to_string(::getpid()) + ", \"pgid\": " + std::to_string(::getpgid(0)) +
                     ", \"ppid\": " + std::to_string(::getppid()) + ", \"port\": " + std::to_string(port) +
                     ", \"fds\": [";
  for (size_t i = 0; i < fds.size(); ++i) json += (i ? ", " : "") + std::to_string(fds[i]);
  // Only hexadecimal digits reach here, so the value needs no escaping.
  std::string given = env(mirandel::secret::ENVIRONMENT_VARIABLE);
  json += "], \"secret\": \"" + (mirandel::secret::is_valid_secret(given) ? given : std::string()) + "\"}";
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp);
    out << json;
  }
  std::rename(temp.c_str(), path.c_str());
}

}  // namespace

int main() {
  std::vector<int> fds = open_descriptors();
  std::string mode = env("FAKE_BACKEND_MODE", "compatible");
  int port = std::atoi(env("MIRANDEL_BACKEND_PORT", "0").c_str());
  std::string info = env("FAKE_BACKEND_INFO");
  if (!info.empty()) write_info(info, port, fds);
  std::cout << "fake backend starting on port " << port << " (" << mode << ")" << std::endl;
  std::cerr << "fake backend diagnostics on standard error" << std::endl;

  if (mode == "exit") return 3;
  if (mode == "stubborn") ::signal(SIGTERM, SIG_IGN);
  if (mode == "silent") {
    for (;;) ::pause();
  }
  if (mode == "slow") {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(env("FAKE_BACKEND_DELAY", "1").c_str())));
  }

  mirandel::Json capabilities = mode == "incompatible" ? mirandel::Json::array({"chat"})
                                                       : mirandel::Json::array({"chat", "knowledge.detailed_map"});
  std::string secret_value =
      mode == "stranger" ? std::string() : mirandel::secret::from_environment_or(mirandel::data_directory());
  httplib::Server server;
  server.Get("/health", [&](const httplib::Request& request, httplib::Response& response) {
    mirandel::Json health{{"healthy", true}, {"capabilities", capabilities}};
    response.set_content(mirandel::dump_compact(mirandel::testing::with_health_proof(std::move(health), secret_value,
                                                                                     request.get_param_value("nonce"))),
                         "application/json");
  });
  if (!server.listen("127.0.0.1", port)) {
    std::cerr << "fake backend cannot listen on port " << port << std::endl;
    return 1;
  }
  return 0;
}
