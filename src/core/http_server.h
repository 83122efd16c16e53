#pragma once
// A cpp-httplib server that slow clients cannot freeze. The library gives each connection a
// worker thread from the moment it is accepted, and its read time-out restarts with every
// byte, so a client trickling its headers holds a thread for as long as it likes; a handful
// of them starve every other request. Here one thread reads the request line and headers of
// every connection at once, each within a total deadline, and hands a connection to a worker
// only when its headers are complete; between requests a kept-alive connection goes back to
// that thread. A worker then waits at most the read time-out for each part of the body.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace mirandel::http {

// The whole request line and headers must arrive within this, however they trickle in.
inline constexpr std::chrono::milliseconds HEADER_DEADLINE{5000};
// More request line and headers than any client of ours sends; a connection that goes on
// without ending them is closed.
inline constexpr size_t MAX_HEADER_BYTES = size_t{64} * 1024;

class GuardedServer : public httplib::Server {
 public:
  // `workers`: threads that serve requests whose headers are complete.
  explicit GuardedServer(size_t workers, std::chrono::milliseconds header_deadline = HEADER_DEADLINE);
  ~GuardedServer() override;
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;

  // Serves on the socket bound before (bind_to_port or bind_to_any_port) until stop(); returns
  // once the requests in progress have been answered. Replaces listen_after_bind, and the
  // server's new_task_queue must stay as constructed.
  bool run();

 private:
  class Front;
  struct Connection;

  // Called by the library for each accepted connection: it only joins the header reader.
  bool process_and_close_socket(socket_t sock) override;
  // A worker's turn with a connection whose request line and headers have arrived.
  void serve(Connection connection);

  const size_t workers_;
  std::unique_ptr<Front> front_;
  std::unique_ptr<httplib::ThreadPool> pool_;
};

}  // namespace mirandel::http
