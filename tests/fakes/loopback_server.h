#pragma once
// The base of every HTTP fake: a real cpp-httplib server on 127.0.0.1, on a port the system
// chooses, serving from a thread of its own, so that clients are tested over a real socket.
// It records every request and lets handlers pause in a way that the shutdown cuts short.
//
//   class FakeThing : public LoopbackServer {
//     FakeThing() : LoopbackServer("the fake thing") { serve([this](auto& request, auto& response) {...}); }
//     ~FakeThing() { stop(); }  // before the members the handler uses go away
//   };
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mirandel::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;                           // raw, as sent (without "?")
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

class LoopbackServer {
 public:
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  int port() const { return port_; }

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 protected:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // `name` tells which fake could not bind; `port` 0 takes a free one.
  explicit LoopbackServer(std::string name, int port = 0);
  ~LoopbackServer();

  // Records every GET, POST and PUT to any path and hands it to `handle`; then binds to
  // 127.0.0.1 on the port asked for (or a free one) and serves on a thread, returning once connections are accepted.
  // std::runtime_error when nothing can be bound.
  void serve(Handler handle);
  // Wakes every pause, stops accepting, waits for the handlers in flight and joins the thread;
  // later calls do nothing. A fake whose handlers use its own members calls it first in its
  // destructor.
  void stop();
  // Waits `seconds`; false, as soon as it starts, when the server is stopping.
  bool pause(double seconds);

 private:
  std::string name_;
  int wanted_port_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards requests_ and stopping_
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
};

}  // namespace mirandel::testing
