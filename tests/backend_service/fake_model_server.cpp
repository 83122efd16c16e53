#include "fake_model_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace mirandel::backend_service::testing {

ModelReply completion(const std::string& content) {
  Json body = {{"id", "cmpl-1"},
               {"object", "chat.completion"},
               {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}})}};
  ModelReply reply;
  reply.body = dump_compact(body);
  return reply;
}

ModelReply streamed(const std::vector<std::string>& pieces) {
  ModelReply reply;
  for (const auto& piece : pieces) {
    Json event = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", piece}}}}})}};
    reply.stream_lines.push_back("data: " + dump_compact(event));
    reply.stream_lines.push_back("");
  }
  reply.stream_lines.push_back("data: [DONE]");
  return reply;
}

FakeModelServer::FakeModelServer(std::vector<ModelReply> script)
    : server_(std::make_unique<httplib::Server>()), script_(std::move(script)) {
  server_->Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(Json::parse(req.body));
      authorizations_.push_back(req.get_header_value("Authorization"));
    }
    ModelReply reply = next();
    if (reply.delay_seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(reply.delay_seconds));
    res.status = reply.status;
    if (reply.stream_lines.empty()) {
      res.set_content(reply.body, "application/json");
      return;
    }
    auto lines = std::make_shared<std::vector<std::string>>(reply.stream_lines);
    res.set_chunked_content_provider("text/event-stream", [lines](size_t, httplib::DataSink& sink) {
      for (const auto& line : *lines) {
        std::string text = line + "\n";
        if (!sink.write(text.data(), text.size())) return false;
      }
      sink.done();
      return true;
    });
  });
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake model server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelServer::~FakeModelServer() {
  server_->stop();
  thread_.join();
}

std::string FakeModelServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

std::vector<Json> FakeModelServer::request_bodies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodies_;
}

std::vector<std::string> FakeModelServer::authorizations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return authorizations_;
}

ModelReply FakeModelServer::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t index = std::min(served_, script_.size() - 1);
  ++served_;
  return script_[index];
}

}  // namespace mirandel::backend_service::testing
