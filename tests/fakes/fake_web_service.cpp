/*
 * Looks up each request's path in a map of canned answers and plays the answer found, after an
 * optional delay, either once or as an endless chunked body. Tests fill the map at any time
 * through the answer methods, which take the same lock as the handler. Delays and gaps between
 * pieces go through pause(), so stop() ends them early.
 */
#include "fakes/fake_web_service.h"

#include <httplib.h>

#include <memory>

namespace mirandel::testing {

FakeWebService::FakeWebService() : LoopbackServer("the fake web service") {
  serve([this](const httplib::Request& request, httplib::Response& response) {
    CannedAnswer answer;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = answers_.find(request.path);
      if (it != answers_.end()) {
        // A copy, so that the lock is not held through the delay and a test can replace the answer
        // meanwhile.
        answer = it->second;
        known = true;
      }
    }
    if (!known) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    if (answer.delay_seconds > 0) pause(answer.delay_seconds);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.endless) {
      // The provider runs after this handler has returned, so the piece needs an owner that
      // outlives the local answer.
      auto piece = std::make_shared<std::string>(std::move(answer.body));
      double interval = answer.piece_interval_seconds;
      response.set_chunked_content_provider(answer.content_type,
                                            [this, piece, interval](size_t, httplib::DataSink& sink) {
                                              // A false from either side ends the stream: pause()
                                              // when stopping, write() when the client is gone.
                                              return pause(interval) && sink.write(piece->data(), piece->size());
                                            });
      return;
    }
    response.set_content(answer.body, answer.content_type);
  });
}

// The base destructor would stop the server too late, after answers_ and this class's mutex_ are
// destroyed.
FakeWebService::~FakeWebService() { stop(); }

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

}  // namespace mirandel::testing
