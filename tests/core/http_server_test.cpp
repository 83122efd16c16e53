// The guarded HTTP server: clients that trickle their headers or stall their bodies cost no
// worker for long, while ordinary requests, kept-alive connections, pipelined requests and
// large bodies are served as the library serves them.
#include "core/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/slow_clients.h"

using namespace mirandel;
using mirandel::testing::closed_within;
using mirandel::testing::connect_loopback;
using mirandel::testing::SlowClients;

namespace {

constexpr size_t WORKERS = 2;

class GuardedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_read_timeout(2, 0);
    server_.Get("/hello",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_.Post("/length", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    server_.Put("/length", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      size_t total = 0;
      reader([&](const char*, size_t size) {
        total += size;
        return true;
      });
      res.set_content(std::to_string(total), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.run(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  // A client that gives up after five seconds: the answer must come by then.
  httplib::Client patient_client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    client.set_write_timeout(5, 0);
    return client;
  }

  // Everything the server sends on `fd` until it has sent `answers` responses (counted by
  // their status lines) or falls silent for five seconds.
  static std::string read_answers(int fd, size_t answers) {
    std::string received;
    char buffer[4096];
    auto count = [&] {
      size_t n = 0;
      for (size_t at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1))
        ++n;
      return n;
    };
    while (count() < answers) {
      timeval five{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }

  static void send_text(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }

  std::string request(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }

  http::GuardedServer server_{WORKERS, std::chrono::milliseconds(1000)};
  int port_ = 0;
  std::thread thread_;
};

// Far more slow clients than workers: the library alone would give each a worker for good.
TEST_F(GuardedServerTest, ClientsTricklingTheirHeadersHoldNoWorker) {
  SlowClients slow(port_, 40);
  slow.wait_until_all_connected();
  auto res = patient_client().Get("/hello");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "hello");
}

TEST_F(GuardedServerTest, HeadersAndBodiesThatStopComingAreCutOff) {
  struct Case {
    const char* name;
    std::string sent;  // then a byte every 200 ms, or nothing more
    bool trickles;
  };
  const Case cases[] = {
      {"headers trickled past the deadline", "GET /hello HTTP/1.1\r\nX-Slow: ", true},
      {"headers never ended", "GET /hello HTTP/1.1\r\n", false},
      {"body stalled past the read time-out", "POST /length HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    send_text(fd, c.sent);
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
      if (c.trickles) ::send(fd, "a", 1, MSG_NOSIGNAL);
      closed = closed_within(fd, 0.2);
    }
    EXPECT_TRUE(closed);
    ::close(fd);
  }
}

TEST_F(GuardedServerTest, KeptAliveConnectionsServePipelinedAndLaterRequests) {
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  // Two requests in one write, the second split from its headers' end.
  send_text(fd, request("/hello") + request("/hello").substr(0, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  send_text(fd, request("/hello").substr(20));
  std::string answers = read_answers(fd, 2);
  EXPECT_EQ(answers.find("HTTP/1.1 200"), 0u) << answers;
  EXPECT_NE(answers.find("HTTP/1.1 200", 1), std::string::npos) << answers;
  // After a pause shorter than the header deadline the connection still serves.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send_text(fd, request("/missing"));
  EXPECT_NE(read_answers(fd, 1).find("HTTP/1.1 404"), std::string::npos);
  ::close(fd);
}

TEST_F(GuardedServerTest, BodiesArriveWholeReadAtOnceOrPieceByPiece) {
  const std::string body(3 * 1024 * 1024 + 7, 'x');
  auto client = patient_client();
  auto posted = client.Post("/length", body, "application/octet-stream");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, std::to_string(body.size()));
  auto put = client.Put("/length", body, "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, std::to_string(body.size()));
}

}  // namespace
