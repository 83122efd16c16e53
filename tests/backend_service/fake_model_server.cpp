/*
 * Serves scripted chat-completion replies over HTTP and gives back what the caller sent.
 * completion() and streamed() build script entries; for each matching POST the handler takes one
 * entry through next() and sends it as one JSON body or, when it has stream_lines, as a chunked
 * event stream. request_bodies() and authorizations() read the recorded requests to the same path.
 */
#include "fake_model_server.h"

#include <httplib.h>

#include <memory>

namespace mirandel::backend_service::testing {

namespace {

constexpr const char* COMPLETIONS = "/v1/chat/completions";

}  // namespace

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
    // The blank line ends the event, so each piece arrives as an event of its own.
    reply.stream_lines.push_back("");
  }
  reply.stream_lines.push_back("data: [DONE]");
  return reply;
}

FakeModelServer::FakeModelServer(std::vector<ModelReply> script)
    : LoopbackServer("the fake model server"), script_(std::move(script)) {
  serve([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.path != COMPLETIONS) {
      res.status = 404;
      return;
    }
    ModelReply reply = next();
    if (reply.delay_seconds > 0) pause(reply.delay_seconds);
    res.status = reply.status;
    if (reply.stream_lines.empty()) {
      res.set_content(reply.body, "application/json");
      return;
    }
    // The provider runs after this handler has returned and reply is gone, so it shares ownership
    // of the lines.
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
}

// The handler uses script_ and mutex_, which are destroyed before the base class, so serving must
// stop here first.
FakeModelServer::~FakeModelServer() { stop(); }

std::vector<Json> FakeModelServer::request_bodies() const {
  std::vector<Json> bodies;
  for (const auto& request : requests_to(COMPLETIONS)) bodies.push_back(Json::parse(request.body));
  return bodies;
}

std::vector<std::string> FakeModelServer::authorizations() const {
  std::vector<std::string> values;
  for (const auto& request : requests_to(COMPLETIONS)) values.push_back(request.header("authorization"));
  return values;
}

ModelReply FakeModelServer::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With two replies, four requests get the indexes 0, 1, 1, 1. The script must hold at least one
  // reply.
  size_t index = std::min(served_, script_.size() - 1);
  ++served_;
  return script_[index];
}

}  // namespace mirandel::backend_service::testing
