#include "fakes/fake_ai_service.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace mirandel::testing {

namespace {

constexpr double RELEASE_WAIT_SECONDS = 30.0;
constexpr double PING_INTERVAL_SECONDS = 0.02;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

Json compatible_health() {
  return Json{{"healthy", true}, {"capabilities", Json::array({"chat", "knowledge.detailed_map"})}};
}

}  // namespace

FakeAiService::FakeAiService() : server_(std::make_unique<httplib::Server>()), health_(compatible_health()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    size_t qmark = request.target.find('?');
    if (qmark != std::string::npos) recorded.query = request.target.substr(qmark + 1);
    for (const auto& [name, value] : request.headers) recorded.headers[lower(name)] = value;
    recorded.body = request.body;

    std::shared_ptr<AiAnswer> answer;
    Json health;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(recorded));
      auto it = answers_.find(request.path);
      if (it != answers_.end()) answer = it->second;
      health = health_;
    }
    if (!answer) {
      if (request.path == "/health" && request.method == "GET") {
        response.set_content(dump_compact(health), "application/json");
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
    response.set_chunked_content_provider(answer->content_type, [this, answer](size_t, httplib::DataSink& sink) {
      // False breaks the connection off; a body that ended normally was closed by done().
      return write_pieces(answer, &sink);
    });
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  // One request per connection, so a client's kept connection cannot hold up the shutdown.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake AI service could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAiService::~FakeAiService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeAiService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeAiService::set_health(Json answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  health_ = std::move(answer);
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
    released_ = true;
  }
  changed_.notify_all();
}

bool FakeAiService::wait_until_client_left(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return client_left_; });
}

std::vector<RecordedRequest> FakeAiService::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeAiService::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

Json FakeAiService::last_body(const std::string& path) const {
  std::vector<RecordedRequest> matching = requests_to(path);
  if (matching.empty()) return nullptr;
  return parse_json_bounded(matching.back().body).value_or(Json());
}

// False when the service is stopping.
bool FakeAiService::pause(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

bool FakeAiService::write_pieces(const std::shared_ptr<AiAnswer>& answer, void* opaque_sink) {
  auto& sink = *static_cast<httplib::DataSink*>(opaque_sink);
  // A failed write means the client hung up, whether during the pieces or the pings after them.
  auto client_left = [this] {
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
      if (!changed_.wait_for(lock, std::chrono::duration<double>(RELEASE_WAIT_SECONDS),
                             [this] { return released_ || stopping_; }) ||
          stopping_) {
        return false;
      }
    }
    if (!sink.write(piece.bytes.data(), piece.bytes.size())) return client_left();
  }
  if (answer->break_off_after_pieces) return false;
  if (answer->hold_open_after_pieces) {
    const std::string ping = ": ping\n";
    while (pause(PING_INTERVAL_SECONDS)) {
      if (!sink.write(ping.data(), ping.size())) return client_left();
    }
    return false;
  }
  sink.done();
  return true;
}

}  // namespace mirandel::testing
