#include "fakes/fake_web_service.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace mirandel::testing {

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

FakeWebService::FakeWebService() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    size_t qmark = request.target.find('?');
    if (qmark != std::string::npos) recorded.query = request.target.substr(qmark + 1);
    for (const auto& [name, value] : request.headers) recorded.headers[lower(name)] = value;
    recorded.body = request.body;

    CannedAnswer answer;
    bool known = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      requests_.push_back(std::move(recorded));
      auto it = answers_.find(request.path);
      if (it != answers_.end()) {
        answer = it->second;
        known = true;
      }
      if (known && answer.delay_seconds > 0) {
        stopping_cv_.wait_for(lock, std::chrono::duration<double>(answer.delay_seconds), [this] { return stopping_; });
      }
    }
    if (!known) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.endless) {
      auto piece = std::make_shared<std::string>(std::move(answer.body));
      auto interval = std::chrono::duration<double>(answer.piece_interval_seconds);
      response.set_chunked_content_provider(answer.content_type,
                                            [this, piece, interval](size_t, httplib::DataSink& sink) {
                                              {
                                                std::unique_lock<std::mutex> lock(mutex_);
                                                if (stopping_cv_.wait_for(lock, interval, [this] { return stopping_; }))
                                                  return false;
                                              }
                                              return sink.write(piece->data(), piece->size());
                                            });
      return;
    }
    response.set_content(answer.body, answer.content_type);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  // One request per connection: a connection kept alive by the client would hold a server
  // worker (and so the service's shutdown) for the whole keep-alive time-out.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake web service could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeWebService::~FakeWebService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeWebService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeWebService::answer(const std::string& path, CannedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = std::move(answer);
}

void FakeWebService::answer_json(const std::string& path, std::string body, int status) {
  CannedAnswer canned;
  canned.status = status;
  canned.body = std::move(body);
  answer(path, std::move(canned));
}

void FakeWebService::answer_text(const std::string& path, std::string content_type, std::string body, int status) {
  CannedAnswer canned;
  canned.status = status;
  canned.content_type = std::move(content_type);
  canned.body = std::move(body);
  answer(path, std::move(canned));
}

std::vector<RecordedRequest> FakeWebService::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeWebService::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

}  // namespace mirandel::testing
