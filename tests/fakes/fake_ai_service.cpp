/*
 * Answers HTTP requests from canned replies that a test sets per path, and streams some of them
 * piece by piece with pauses, holds and broken endings. Setters and request handlers run on
 * different threads, so they share state only under mutex_; changed_ wakes waiters when a stream
 * is released, the client leaves or the object is destroyed. A request first copies what it needs,
 * then passes the secret check, then gets its canned answer, the health object or a 404. Answers
 * with pieces go through write_pieces(), whose return value decides whether the body ends
 * normally.
 */
#include "fakes/fake_ai_service.h"

#include <httplib.h>

#include <chrono>

#include "core/backend_secret.h"
#include "core/paths.h"
#include "fakes/health_proof.h"

namespace mirandel::testing {

namespace {

constexpr double RELEASE_WAIT_SECONDS = 30.0;
// A departed client is noticed only when a write fails, so this gap sets how soon an idle stream
// finds out: about fifty pings a second.
constexpr double PING_INTERVAL_SECONDS = 0.02;

Json compatible_health() {
  return Json{{"healthy", true}, {"capabilities", Json::array({"chat", "knowledge.detailed_map"})}};
}

}  // namespace

FakeAiService::FakeAiService(int port) : LoopbackServer("the fake AI service", port), health_(compatible_health()) {
  serve([this](const httplib::Request& request, httplib::Response& response) {
    std::shared_ptr<AiAnswer> answer;
    Json health;
    bool is_health = request.path == "/health" && request.method == "GET";
    bool any_client = false;
    {
      // One lock gives a consistent snapshot, and no pause or write below holds it. The shared
      // pointer keeps this answer alive if the test replaces it meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = answers_.find(request.path);
      if (it != answers_.end()) answer = it->second;
      health = health_;
      any_client = any_client_;
      // Counted before the secret check, so a request refused with 401 counts too, as does a
      // non-GET request to /health.
      if (!is_health) ++beyond_health_;
    }
    // Must stay outside the block above: secret_in_force() locks mutex_ itself, and a std::mutex
    // cannot be locked twice by one thread.
    std::string secret_value = secret_in_force();
    if (!is_health && !any_client && !secret_value.empty() &&
        request.get_header_value("Authorization") != "Bearer " + secret_value) {
      response.status = 401;
      response.set_content(R"({"success":false,"error":{"message":"请求未获授权"}})", "application/json");
      return;
    }
    // An answer set for /health itself wins over health_ and is sent without a proof.
    if (!answer) {
      if (is_health) {
        response.set_content(
            dump_compact(with_health_proof(std::move(health), secret_value, request.get_param_value("nonce"))),
            "application/json");
      } else {
        response.status = 404;
        response.set_content("not found", "text/plain");
      }
      return;
    }
    if (answer->delay_seconds > 0 && !pause(answer->delay_seconds)) return;
    response.status = answer->status;
    if (answer->pieces.empty()) {
      response.set_content(answer->body, answer->content_type);
      return;
    }
    // The provider runs after this handler has returned, so it holds its own reference to the
    // answer.
    response.set_chunked_content_provider(answer->content_type, [this, answer](size_t, httplib::DataSink& sink) {
      // False breaks the connection off; a body that ended normally was closed by done().
      return write_pieces(answer, &sink);
    });
  });
}

FakeAiService::~FakeAiService() {
  // A piece held for release() gives up now.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a waiter cannot miss it between testing its condition and going
    // to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  stop();
}

void FakeAiService::set_health(Json answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  health_ = std::move(answer);
}

void FakeAiService::set_stranger() {
  std::lock_guard<std::mutex> lock(mutex_);
  stranger_ = true;
}

void FakeAiService::accept_any_client() {
  std::lock_guard<std::mutex> lock(mutex_);
  any_client_ = true;
}

void FakeAiService::set_secret(std::string secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  secret_ = std::move(secret);
}

size_t FakeAiService::requests_beyond_health() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return beyond_health_;
}

// The stranger's empty result wins even over a secret given by set_secret(). The data folder is
// read after the lock is dropped.
std::string FakeAiService::secret_in_force() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stranger_) return "";
    if (!secret_.empty()) return secret_;
  }
  return secret::load_or_create(data_directory());
}

void FakeAiService::set_incompatible() { set_health(Json{{"healthy", true}, {"capabilities", Json::array({"chat"})}}); }

void FakeAiService::answer(const std::string& path, AiAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = std::make_shared<AiAnswer>(std::move(answer));
}

void FakeAiService::answer_data(const std::string& path, Json data, Json meta) {
  AiAnswer answer;
  answer.body = dump_compact(Json{{"success", true}, {"data", std::move(data)}, {"meta", std::move(meta)}});
  this->answer(path, std::move(answer));
}

void FakeAiService::answer_failure(const std::string& path, const std::string& message) {
  AiAnswer answer;
  answer.body = dump_compact(Json{{"success", false}, {"error", {{"message", message}, {"retryable", false}}}});
  this->answer(path, std::move(answer));
}

void FakeAiService::answer_stream(const std::string& path, const std::vector<std::string>& deltas) {
  AiAnswer answer;
  answer.content_type = "text/event-stream";
  for (const std::string& delta : deltas) answer.pieces.push_back({delta_line(delta)});
  answer.pieces.push_back({"data: [DONE]\n\n"});
  this->answer(path, std::move(answer));
}

std::string FakeAiService::delta_line(const std::string& delta) {
  return "data: " + dump_compact(Json{{"delta", delta}}) + "\n\n";
}

void FakeAiService::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never reset: one call also frees pieces that reach their hold later, in any stream.
    released_ = true;
  }
  changed_.notify_all();
}

bool FakeAiService::wait_until_client_left(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // client_left_ stays set, so after one departure later calls return true at once.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return client_left_; });
}

Json FakeAiService::last_body(const std::string& path) const {
  std::vector<RecordedRequest> matching = requests_to(path);
  if (matching.empty()) return nullptr;
  return parse_json_bounded(matching.back().body).value_or(Json());
}

bool FakeAiService::write_pieces(const std::shared_ptr<AiAnswer>& answer, void* opaque_sink) {
  auto& sink = *static_cast<httplib::DataSink*>(opaque_sink);
  // A write fails once the client has gone, whichever piece it is: a client that stops at the
  // first piece may be gone before the second is written.
  auto write = [&](const std::string& bytes) {
    if (sink.write(bytes.data(), bytes.size())) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client_left_ = true;
    }
    changed_.notify_all();
    return false;
  };
  for (const StreamPiece& piece : answer->pieces) {
    if (piece.pause_before_seconds > 0 && !pause(piece.pause_before_seconds)) return false;
    if (piece.wait_for_release) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Gives up on timeout, and also on destruction even if release() was called.
      if (!changed_.wait_for(lock, std::chrono::duration<double>(RELEASE_WAIT_SECONDS),
                             [this] { return released_ || stopping_; }) ||
          stopping_) {
        return false;
      }
    }
    if (!write(piece.bytes)) return false;
  }
  // Checked first, so breaking off wins when both flags are set.
  if (answer->break_off_after_pieces) return false;
  if (answer->hold_open_after_pieces) {
    while (pause(PING_INTERVAL_SECONDS)) {
      if (!write(": ping\n")) return false;
    }
    return false;
  }
  // Sends the closing chunk; without it the client sees a truncated body.
  sink.done();
  return true;
}

}  // namespace mirandel::testing
