/*
 * Runs one thread that accepts connections and one more for each connection, which answers the
 * request and then watches for the client to close. Each blocking wait for input polls its socket
 * together with a shared wake pipe, so one byte written by the destructor ends them all. The
 * threads report progress through two counters under the mutex, and the wait methods sleep on
 * those counters.
 */
#include "fakes/held_stream_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/backend_secret.h"
#include "core/paths.h"
#include "fakes/health_proof.h"

namespace mirandel::testing {

namespace {

// Waits until `fd` can be read or the server is going; false when it is going.
bool readable(int fd, int wake) {
  // No time limit: poll returns for input, for a hang-up or for the wake byte. A hang-up counts as
  // readable, and the recv that follows then reports it.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe wins when both are ready, so shutdown is not put off by a client that keeps
    // sending.
    return ready > 0 && !(fds[1].revents & POLLIN);
  }
}

bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // departed client into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The value of Content-Length in a request head, 0 when it has none.
size_t content_length(const std::string& head) {
  std::string lower;
  for (char c : head) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the searched text, line break and colon included. Lowering keeps every
  // position, so the offset found in the copy fits the original, and strtoul skips the blanks
  // before the number.
  return static_cast<size_t>(std::strtoul(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

HeldStreamServer::HeldStreamServer(std::string first_piece) : first_piece_(std::move(first_piece)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in the address is still 0, so bind picks a free one and getsockname reads it back.
  // The pipe is made last, so on failure at most the listener is open; it is closed here because a
  // constructor that throws gets no destructor call.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 32) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the held stream server could not bind to 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HeldStreamServer::~HeldStreamServer() {
  // Nobody reads this byte, so the pipe stays readable and wakes every thread, however many are
  // polling.
  [[maybe_unused]] ssize_t woken = ::write(wake_[1], "x", 1);
  acceptor_.join();
  // Only the acceptor adds holders, and it has ended.
  for (std::thread& holder : holders_) holder.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HeldStreamServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

size_t HeldStreamServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answered_;
}

bool HeldStreamServer::wait_for_requests(size_t count, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is a running total since construction, so requests answered before this call count
  // too.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return answered_ >= count; });
}

bool HeldStreamServer::wait_until_clients_left(size_t count, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return left_ >= count; });
}

void HeldStreamServer::accept_loop() {
  while (readable(listener_, wake_[0])) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    holders_.emplace_back([this, connection] { hold(connection); });
  }
}

void HeldStreamServer::hold(int connection) {
  // A false answer, as for a health check or a broken request, goes straight to the close and
  // changes neither counter.
  if (answer(connection)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++answered_;
    }
    changed_.notify_all();
    // Silence from here on: only the client closing (a read of nothing) ends the wait.
    char buffer[256];
    while (readable(connection, wake_[0])) {
      // Further bytes from the client are thrown away. An end of stream or an error counts as the
      // client leaving, while a shutdown ends the loop without counting.
      if (::recv(connection, buffer, sizeof(buffer), 0) > 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++left_;
      }
      changed_.notify_all();
      break;
    }
  }
  ::close(connection);
}

bool HeldStreamServer::answer(int connection) {
  // The whole request (head and body) is read before answering, as a real server would.
  std::string request;
  char buffer[4096];
  for (;;) {
    size_t head_end = request.find("\r\n\r\n");
    // With a 100-byte head and Content-Length 20, the request is complete at 124 bytes: head,
    // blank line and body.
    if (head_end != std::string::npos && request.size() >= head_end + 4 + content_length(request.substr(0, head_end))) {
      break;
    }
    if (!readable(connection, wake_[0])) return false;
    ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    request.append(buffer, static_cast<size_t>(n));
  }
  // A health check is answered, with the proof of the data folder's secret, like the real
  // service's; only the streams are held.
  constexpr std::string_view HEALTH = "GET /health";
  if (request.compare(0, HEALTH.size(), HEALTH) == 0) {
    // For "GET /health?nonce=ab HTTP/1.1" the space is found at 20, so the target is the 16
    // characters from position 4, and the nonce is "ab". It runs to the end of the target
    // undecoded, so it has to be the last parameter and need no escaping.
    std::string target = request.substr(4, request.find(' ', 4) - 4);
    size_t nonce_at = target.find("nonce=");
    std::string nonce = nonce_at == std::string::npos ? std::string() : target.substr(nonce_at + 6);
    std::string body = dump_compact(
        with_health_proof(Json{{"healthy", true}, {"capabilities", Json::array({"knowledge.detailed_map"})}},
                          secret::load_or_create(data_directory()), nonce));
    send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return false;
  }
  char size[32];
  // A chunk starts with its size in hexadecimal, so 26 bytes give "1a". The closing zero-size
  // chunk is never sent, which keeps the body unfinished for the client.
  std::snprintf(size, sizeof(size), "%zx\r\n", first_piece_.size());
  return send_all(connection,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
                  "Connection: close\r\n\r\n" +
                      std::string(size) + first_piece_ + "\r\n");
}

}  // namespace mirandel::testing
