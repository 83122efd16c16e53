#pragma once
// A stand-in for the local AI service: a real HTTP server on 127.0.0.1 (port chosen by the
// system) speaking the service's protocol, with every failure the client must survive under
// the test's control. Answers are set per path; every request is recorded. Like the real
// service it proves the secret of the data folder (or the one given) to a health check with a
// nonce, and refuses other requests without that secret.
//
//   FakeAiService service;                       // healthy, compatible
//   service.answer_data("/api/v1/chat", {{"answer", "你好"}}, {{"request_id", "r1"}});
//   service.answer_stream("/api/v1/chat/stream", {"第一段", "第二段"});
//   BackendClient client(service.base_url(), 60);
//   ... service.last_body("/api/v1/chat")["history"] ...
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "fakes/loopback_server.h"

namespace mirandel::testing {

// One write of a streamed body.
struct StreamPiece {
  std::string bytes;                  // written exactly as given
  double pause_before_seconds = 0.0;  // silence before this piece
  // Held until release() is called; without it the stream breaks off after 30 s.
  bool wait_for_release = false;
};

struct AiAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;            // the whole answer, when `pieces` is empty
  double delay_seconds = 0.0;  // silence before the answer starts
  // A body sent as it is produced, one write per piece (chunked).
  std::vector<StreamPiece> pieces;
  // After the pieces: keep the stream open with ": ping" comment lines until the client goes
  // away (see wait_until_client_left), instead of ending it.
  bool hold_open_after_pieces = false;
  // After the pieces: break the connection off instead of ending the body.
  bool break_off_after_pieces = false;
};

class FakeAiService : public LoopbackServer {
 public:
  // `port` 0 takes a free one.
  explicit FakeAiService(int port = 0);
  ~FakeAiService();

  // GET /health answers this object (by default healthy and listing "knowledge.detailed_map").
  void set_health(Json answer);
  // Healthy, but without the capability this program needs: an older service.
  void set_incompatible();
  // Healthy and compatible, but without the secret: another user's service holding the port.
  // It answers every request without asking for the secret.
  void set_stranger();
  // Answers requests without the secret too (for tests of the bare transport).
  void accept_any_client();
  // The secret to prove and to require; by default the data folder's at the time of a request.
  void set_secret(std::string secret);
  // How many requests other than health checks arrived.
  size_t requests_beyond_health() const;

  // Every request to `path` gets `answer`; other paths get 404 with a plain-text body.
  void answer(const std::string& path, AiAnswer answer);
  // A successful envelope: {"success": true, "data": data, "meta": meta}.
  void answer_data(const std::string& path, Json data, Json meta = Json::object());
  // {"success": false, "error": {"message": message}} with status 200.
  void answer_failure(const std::string& path, const std::string& message);
  // An event stream of one "data:" line per delta, then "data: [DONE]".
  void answer_stream(const std::string& path, const std::vector<std::string>& deltas);

  // The "data:" line (with its blank separator line) that carries one piece of an answer.
  static std::string delta_line(const std::string& delta);

  // Lets every piece held by `wait_for_release` go.
  void release();
  // True once a client went away from a streamed answer (a write to it failed), within
  // `seconds`.
  bool wait_until_client_left(double seconds);

  // The JSON body of the last request to `path` (null when there was none or it is not JSON).
  Json last_body(const std::string& path) const;

 private:
  // True when the body ended normally.
  bool write_pieces(const std::shared_ptr<AiAnswer>& answer, void* sink);

  // The secret in force, or empty for the stranger.
  std::string secret_in_force();

  // Guards stopping_, released_, client_left_, health_, answers_, stranger_, any_client_,
  // secret_ and beyond_health_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  bool client_left_ = false;
  Json health_;
  std::map<std::string, std::shared_ptr<AiAnswer>> answers_;
  bool stranger_ = false;
  bool any_client_ = false;
  std::string secret_;
  size_t beyond_health_ = 0;
};

}  // namespace mirandel::testing
