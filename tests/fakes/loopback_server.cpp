/*
 * Wraps every handler so that the request is logged before it is handled, and runs the server on
 * its own thread between serve() and stop(). One mutex guards both the log and the stopping flag.
 * A handler that waits does so in pause(), which stop() wakes before it joins the thread.
 */
#include "fakes/loopback_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace mirandel::testing {

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

RecordedRequest recorded(const httplib::Request& request) {
  RecordedRequest out;
  out.method = request.method;
  out.path = request.path;
  size_t qmark = request.target.find('?');
  // The target "/a?x=1" gives the query "x=1"; without a question mark the query stays empty.
  if (qmark != std::string::npos) out.query = request.target.substr(qmark + 1);
  // When a header is repeated, the last value met replaces the earlier ones.
  for (const auto& [name, value] : request.headers) out.headers[lower(name)] = value;
  out.body = request.body;
  return out;
}

}  // namespace

LoopbackServer::LoopbackServer(std::string name, int port)
    : name_(std::move(name)), wanted_port_(port), server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::serve(Handler handle) {
  auto record_then_handle = [this, handle = std::move(handle)](const httplib::Request& request,
                                                               httplib::Response& response) {
    {
      // The lock must end before the handler runs, since pause() takes the same mutex and would
      // deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(recorded(request));
    }
    handle(request, response);
  };
  server_->Get(".*", record_then_handle);
  server_->Post(".*", record_then_handle);
  server_->Put(".*", record_then_handle);
  // One request per connection: a connection kept alive by the client would hold a server
  // worker (and so the shutdown) for the whole keep-alive time-out.
  server_->set_keep_alive_max_count(1);
  port_ = wanted_port_ == 0 ? server_->bind_to_any_port("127.0.0.1")
                            : (server_->bind_to_port("127.0.0.1", wanted_port_) ? wanted_port_ : -1);
  if (port_ <= 0) throw std::runtime_error(name_ + " could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so that a pause between checking the flag and falling asleep cannot miss
    // the wake-up.
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  // Comes after the pauses are woken; otherwise the join would sit through whatever time they had
  // left.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool LoopbackServer::pause(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the flag's value: a full wait gives false, hence true here, and a stop gives
  // false at once.
  return !stopping_changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // requests() returns a copy, so moving entries out leaves the log whole.
  for (RecordedRequest& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

}  // namespace mirandel::testing
