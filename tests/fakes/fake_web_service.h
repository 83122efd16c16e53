#pragma once
// A stand-in for an outside web service: a real HTTP server on 127.0.0.1 (port chosen by the
// system) that serves canned answers per path and records every request it receives.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/loopback_server.h"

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

class FakeWebService : public LoopbackServer {
 public:
  FakeWebService();
  ~FakeWebService();

  // Every request to `path` gets `answer`; paths without an answer get 404.
  void answer(const std::string& path, CannedAnswer answer);
  void answer_json(const std::string& path, std::string body, int status = 200);
  void answer_text(const std::string& path, std::string content_type, std::string body, int status = 200);

 private:
  std::mutex mutex_;  // guards answers_
  std::map<std::string, CannedAnswer> answers_;
};

}  // namespace mirandel::testing
