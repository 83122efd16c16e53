#pragma once
// The HTTP side of the AI service: listens on 127.0.0.1 only and lets only the desktop
// program drive it: requests must name the loopback address and port it serves in `Host`,
// no request may come from a web page (an `Origin` header), every request but the health check
// must carry the shared secret, and POST and PUT bodies must be JSON, bounded in size and nesting.
#include <cstddef>
#include <memory>
#include <string>

#include "backend_service/ai_service.h"

namespace mirandel::http {
class GuardedServer;
}

namespace mirandel::backend_service {

inline constexpr int DEFAULT_PORT = 8010;
// Generous: a 15 MiB image travels as about 20 MiB of Base64.
inline constexpr size_t MAX_BODY_BYTES = size_t{32} * 1024 * 1024;
// Far deeper than any request of the program; deeper bodies are refused before parsing on.
inline constexpr int MAX_BODY_DEPTH = 64;

// The port named by MIRANDEL_BACKEND_PORT (1..65535), else DEFAULT_PORT; nothing printable
// in the variable counts as unset. -1 for a value that is not a port.
int port_from_environment();

class BackendServer {
 public:
  // `secret` is the one the program shares with the service (a valid 64-character secret).
  BackendServer(std::shared_ptr<AiService> service, std::string secret);
  ~BackendServer();
  BackendServer(const BackendServer&) = delete;
  BackendServer& operator=(const BackendServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port); the bound port, or -1.
  int bind(int port);
  // Serves until stop().
  void run();
  // Stops listening; requests in progress finish first.
  void stop();
  int port() const { return port_; }

 private:
  std::shared_ptr<AiService> service_;
  std::string secret_;
  std::unique_ptr<http::GuardedServer> server_;
  int port_ = -1;
};

}  // namespace mirandel::backend_service
