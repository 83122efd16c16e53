#pragma once
// A stand-in for an outside web service: a real HTTP server on 127.0.0.1 (port chosen by the
// system) that serves canned answers per path and records every request it receives.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace mirandel::testing {

struct CannedAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Seconds to stay silent before answering (cut short when the service stops).
  double delay_seconds = 0.0;
  // Instead of answering once: `body` sent again and again without end (until the client goes
  // away or the service stops), each piece after `piece_interval_seconds`.
  bool endless = false;
  double piece_interval_seconds = 0.0;
};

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

class FakeWebService {
 public:
  FakeWebService();
  ~FakeWebService();
  FakeWebService(const FakeWebService&) = delete;
  FakeWebService& operator=(const FakeWebService&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  int port() const { return port_; }

  // Every request to `path` gets `answer`; paths without an answer get 404.
  void answer(const std::string& path, CannedAnswer answer);
  void answer_json(const std::string& path, std::string body, int status = 200);
  void answer_text(const std::string& path, std::string content_type, std::string body, int status = 200);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, CannedAnswer> answers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace mirandel::testing
