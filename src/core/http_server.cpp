#include "core/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mirandel::http {

namespace {

using Clock = std::chrono::steady_clock;

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Waits until `fd` is ready for `events`, at most `timeout`; false on time-out or failure.
bool wait_for(int fd, short events, std::chrono::microseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A client that closed its end (an end of stream waits to be read) takes no more answers.
bool peer_closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

std::chrono::microseconds duration_of(time_t seconds, time_t microseconds) {
  return std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// The library reads the request line and then header lines up to the first line that is
// only CR LF; that line always follows a line feed, the request line's at the earliest.
bool headers_complete(const std::string& received, size_t& scanned) {
  size_t from = scanned >= 2 ? scanned - 2 : 0;
  scanned = received.size();
  return received.find("\n\r\n", from) != std::string::npos;
}

// One connection as a worker sees it: first what the header reader already received, then
// the socket, where each read and each write waits at most its time-out.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string received, std::chrono::microseconds read_timeout,
                   std::chrono::microseconds write_timeout)
      : fd_(fd), received_(std::move(received)), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  bool is_readable() const override { return offset_ < received_.size() || wait_for(fd_, POLLIN, read_timeout_); }
  bool is_writable() const override { return !peer_closed(fd_) && wait_for(fd_, POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < received_.size()) {
      size_t n = std::min(size, received_.size() - offset_);
      std::memcpy(ptr, received_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    while (wait_for(fd_, POLLIN, read_timeout_)) {
      ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    return -1;
  }

  ssize_t write(const char* ptr, size_t size) override {
    while (wait_for(fd_, POLLOUT, write_timeout_)) {
      ssize_t n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    return -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

  // What arrived beyond the request just served: the start of the next one.
  std::string unread() const { return received_.substr(std::min(offset_, received_.size())); }

 private:
  int fd_;
  std::string received_;
  size_t offset_ = 0;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
};

}  // namespace

struct GuardedServer::Connection {
  int fd = -1;
  std::string received;  // the next request as far as it has arrived
  size_t scanned = 0;    // how much of `received` is known to hold no end of headers
  size_t requests = 0;   // served on this connection so far
  Clock::time_point deadline;
};

// The one thread that reads request lines and headers, for every connection at once.
class GuardedServer::Front {
 public:
  Front(std::chrono::milliseconds deadline, std::function<void(Connection)> dispatch)
      : deadline_(deadline), dispatch_(std::move(dispatch)) {}
  ~Front() { stop(); }

  void start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
    thread_ = std::thread([this] { loop(); });
  }

  // Takes a new connection, or one back after its request was answered: its next request
  // line and headers have the whole deadline from now. Closed at once after stop().
  void admit(Connection connection) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (accepting_) {
        connection.deadline = Clock::now() + deadline_;
        arrived_.push_back(std::move(connection));
        wake();
        return;
      }
    }
    close_socket(connection.fd);
  }

  // Closes every connection still waiting for its headers.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!accepting_) return;
      accepting_ = false;
      wake();
    }
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  void wake() {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_[1], &byte, 1);
  }

  // True when `connection` has to go: its client closed, failed, or sent too much.
  static bool receive(Connection& connection) {
    char buffer[16 * 1024];
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (n == 0) return true;
    connection.received.append(buffer, static_cast<size_t>(n));
    return false;
  }

  void loop() {
    std::vector<Connection> waiting;
    std::vector<pollfd> polled;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_) break;
        for (Connection& connection : arrived_) waiting.push_back(std::move(connection));
        arrived_.clear();
      }
      Clock::time_point now = Clock::now();
      int timeout_ms = -1;
      polled.assign(1, pollfd{wake_[0], POLLIN, 0});
      for (const Connection& connection : waiting) {
        polled.push_back(pollfd{connection.fd, POLLIN, 0});
        auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now).count();
        int bounded = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
        timeout_ms = timeout_ms < 0 ? bounded : std::min(timeout_ms, bounded);
      }
      if (::poll(polled.data(), polled.size(), timeout_ms) < 0 && errno != EINTR) break;
      if (polled[0].revents != 0) {
        char drained[64];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
      }
      now = Clock::now();
      std::vector<Connection> still_waiting;
      for (size_t i = 0; i < waiting.size(); ++i) {
        Connection& connection = waiting[i];
        // Connections that just arrived (or came back) may hold a whole request already.
        bool drop = polled[i + 1].revents != 0 && receive(connection);
        if (!drop && headers_complete(connection.received, connection.scanned)) {
          dispatch_(std::move(connection));
          continue;
        }
        if (drop || connection.received.size() > MAX_HEADER_BYTES || now >= connection.deadline) {
          close_socket(connection.fd);
          continue;
        }
        still_waiting.push_back(std::move(connection));
      }
      waiting.swap(still_waiting);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (Connection& connection : arrived_) waiting.push_back(std::move(connection));
    arrived_.clear();
    for (Connection& connection : waiting) close_socket(connection.fd);
  }

  const std::chrono::milliseconds deadline_;
  const std::function<void(Connection)> dispatch_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;        // guards the members below
  bool accepting_ = false;  // between start() and stop()
  std::vector<Connection> arrived_;
};

namespace {

// The library runs each accepted connection's task on the accepting thread: handing it to the
// header reader takes no time.
class RunAtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

GuardedServer::GuardedServer(size_t workers, std::chrono::milliseconds header_deadline)
    : workers_(workers), front_(std::make_unique<Front>(header_deadline, [this](Connection connection) {
        pool_->enqueue([this, connection]() mutable { serve(std::move(connection)); });
      })) {
  new_task_queue = [] { return new RunAtOnce(); };
}

GuardedServer::~GuardedServer() = default;

bool GuardedServer::run() {
  // The library listens with a backlog of five: a burst of connections beyond that would
  // wait for the client's retry, a second or more, however fast they are accepted.
  ::listen(svr_sock_, SOMAXCONN);
  pool_ = std::make_unique<httplib::ThreadPool>(workers_);
  front_->start();
  bool served = listen_after_bind();
  // No new requests: the waiting connections close, then the workers finish what they hold.
  front_->stop();
  pool_->shutdown();
  return served;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Connection connection;
  connection.fd = sock;
  front_->admit(std::move(connection));
  return true;
}

void GuardedServer::serve(Connection connection) {
  ConnectionStream stream(connection.fd, std::move(connection.received),
                          duration_of(read_timeout_sec_, read_timeout_usec_),
                          duration_of(write_timeout_sec_, write_timeout_usec_));
  const bool last = ++connection.requests >= keep_alive_max_count_;
  bool closed_by_client = false;
  if (process_request(stream, last, closed_by_client, nullptr) && !last && !closed_by_client) {
    connection.received = stream.unread();
    connection.scanned = 0;
    front_->admit(std::move(connection));
    return;
  }
  close_socket(connection.fd);
}

}  // namespace mirandel::http
