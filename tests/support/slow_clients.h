#pragma once
// Clients that hold a server's connections without ever finishing a request, for the tests
// that show a server still answers everyone else.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirandel::testing {

// A loopback connection to `port`; -1 when it cannot be made.
int connect_loopback(int port);
// Whether the server closed `fd` (end of stream or reset) within `seconds`; what it sent
// before is skipped.
bool closed_within(int fd, double seconds);

// `count` connections that send a request's headers one byte at a time, about one a second,
// and never end them. A connection the server closes is opened again at the next byte, so the
// pressure stays for the life of the object.
class SlowClients {
 public:
  SlowClients(int port, size_t count);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Waits until every connection is open at once, each having sent a byte (a server with a
  // short listen queue lets a burst of connections in only over a few seconds).
  void wait_until_all_connected();

 private:
  // One connection's life: connect, a byte a second, again when the server closes it.
  void trickle(size_t index);

  const int port_;
  const std::string start_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<bool> holding_;  // per connection: open, and has sent a byte
  std::vector<std::thread> threads_;
};

}  // namespace mirandel::testing
