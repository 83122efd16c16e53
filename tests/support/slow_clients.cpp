/*
 * Keeps a server's connections busy with requests that never end. Each client has a thread in
 * trickle, which connects, sends one byte a second and records in holding_ whether its connection
 * is open. One mutex and one condition variable serve both directions: the threads report progress
 * to wait_until_all_connected, and the destructor tells them to stop before it joins them.
 */
#include "support/slow_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace mirandel::testing {

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool closed_within(int fd, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which alone decides when
    // to give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

SlowClients::SlowClients(int port, size_t count)
    : port_(port), start_("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ") {
  // Sized before the first thread starts, because each thread writes its own entry.
  holding_.assign(count, false);
  for (size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { trickle(i); });
}

SlowClients::~SlowClients() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void SlowClients::wait_until_all_connected() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return std::find(holding_.begin(), holding_.end(), false) == holding_.end(); });
}

void SlowClients::trickle(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  int fd = -1;
  size_t sent = 0;
  while (!stopping_) {
    if (fd < 0) {
      // Connecting can block, so the lock is released for the other clients and the destructor.
      lock.unlock();
      fd = connect_loopback(port_);
      lock.lock();
      sent = 0;
    }
    // The request line and then one header that never ends.
    char next = sent < start_.size() ? start_[sent] : 'a';
    if (fd >= 0 && ::send(fd, &next, 1, MSG_NOSIGNAL) == 1) {
      ++sent;
    } else if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    holding_[index] = fd >= 0;
    changed_.notify_all();
    // Other clients' notifications do not cut the second short, as only stopping_ ends the wait
    // early.
    changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace mirandel::testing
