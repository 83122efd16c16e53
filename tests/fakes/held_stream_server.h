#pragma once
// A stand-in for the AI service's event stream that writes the first piece of an answer and then
// holds the connection open without writing another byte, noticing at once when the client
// goes. Written on bare sockets: a server that learns of a departed client only when a write
// fails cannot tell a client that closed at once from one that left at its next write.
//
//   HeldStreamServer service(FakeAiService::delta_line("第一段"));
//   BackendClient client(service.base_url(), 600);
//   ... stop the reader ...
//   EXPECT_TRUE(service.wait_until_clients_left(1, 20.0));
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirandel::testing {

class HeldStreamServer {
 public:
  // Every request but a health check gets status 200, an event stream whose first write is
  // `first_piece`, and then silence until the client leaves or the server goes.
  explicit HeldStreamServer(std::string first_piece);
  ~HeldStreamServer();
  HeldStreamServer(const HeldStreamServer&) = delete;
  HeldStreamServer& operator=(const HeldStreamServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // Requests answered so far.
  size_t requests() const;
  // True once `count` requests were answered, within `seconds`.
  bool wait_for_requests(size_t count, double seconds);
  // True once `count` clients closed their connection, within `seconds`.
  bool wait_until_clients_left(size_t count, double seconds);

 private:
  void accept_loop();
  void hold(int connection);
  // Reads the request and writes the head and the first piece; false when either failed.
  bool answer(int connection);

  std::string first_piece_;
  int listener_ = -1;
  int port_ = 0;
  // Written to once at shutdown: wakes the accept loop and every held connection.
  int wake_[2] = {-1, -1};
  std::thread acceptor_;

  // Guards everything below.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> holders_;
  size_t answered_ = 0;
  size_t left_ = 0;
};

}  // namespace mirandel::testing
