#pragma once
// A stand-in for an OpenAI-compatible model server on 127.0.0.1: answers /v1/chat/completions
// from a script of replies (the last one repeats), and records every request.
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "fakes/loopback_server.h"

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

class FakeModelServer : private mirandel::testing::LoopbackServer {
 public:
  explicit FakeModelServer(std::vector<ModelReply> script);
  ~FakeModelServer();

  // "http://127.0.0.1:PORT/v1"
  std::string base_url() const { return LoopbackServer::base_url() + "/v1"; }
  // The bodies and Authorization headers of the completion requests, in order.
  std::vector<Json> request_bodies() const;
  std::vector<std::string> authorizations() const;

 private:
  ModelReply next();

  std::mutex mutex_;  // guards served_
  std::vector<ModelReply> script_;
  size_t served_ = 0;
};

}  // namespace mirandel::backend_service::testing
