#pragma once
// A stand-in for an OpenAI-compatible model server on 127.0.0.1: answers /v1/chat/completions
// from a script of replies (the last one repeats), and records every request.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace httplib {
class Server;
}

namespace mirandel::backend_service::testing {

struct ModelReply {
  int status = 200;
  std::string body;                       // the whole answer, or
  std::vector<std::string> stream_lines;  // lines sent one by one as an event stream
  double delay_seconds = 0;
};

// A completion answer whose assistant message is `content`.
ModelReply completion(const std::string& content);
// An event stream of the pieces, then "[DONE]".
ModelReply streamed(const std::vector<std::string>& pieces);

class FakeModelServer {
 public:
  explicit FakeModelServer(std::vector<ModelReply> script);
  ~FakeModelServer();

  // "http://127.0.0.1:PORT/v1"
  std::string base_url() const;
  std::vector<Json> request_bodies() const;
  std::vector<std::string> authorizations() const;

 private:
  ModelReply next();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ModelReply> script_;
  size_t served_ = 0;
  std::vector<Json> bodies_;
  std::vector<std::string> authorizations_;
};

}  // namespace mirandel::backend_service::testing
