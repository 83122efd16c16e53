#pragma once
// Client of any OpenAI-compatible chat-completions endpoint (a local llama.cpp or Ollama
// server, or a hosted one). Every failure becomes a ServiceError with a Chinese sentence that
// never contains the API key.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend_service/ai_settings_store.h"
#include "core/http_client.h"
#include "core/json.h"

namespace mirandel::backend_service {

// Checks a model's JSON answer and brings it into the shape the callers read; an empty
// result and a Chinese `problem` when it cannot.
using AnswerCheck = std::function<std::optional<Json>(const Json& answer, std::string& problem)>;

// The first JSON object in a model's reply, which may wrap it in a Markdown fence or a
// sentence; nothing when there is none.
std::optional<Json> extract_json_object(const std::string& reply);

class ModelClient {
 public:
  explicit ModelClient(std::shared_ptr<http::HttpClient> http);

  // One completion of `messages` (an array of {role, content}); the assistant's text.
  std::string complete(const AiSettings& settings, const Json& messages, int max_tokens = 0) const;

  // Asks for a JSON object with the system and user prompts and checks it; an answer that is
  // not JSON or fails the check is sent back once with the problem, as is a server error.
  // ServiceError (502) when the second answer fails too or the endpoint cannot be used.
  Json complete_json(const AiSettings& settings, const std::string& system, const std::string& user,
                     const AnswerCheck& check) const;

  // Streams the completion: `on_delta` gets each piece of text as it arrives and may return
  // false to stop. ServiceError as for `complete`.
  void stream(const AiSettings& settings, const Json& messages,
              const std::function<bool(const std::string& delta)>& on_delta) const;

 private:
  http::Request request_for(const AiSettings& settings, const Json& messages, bool streaming, int max_tokens) const;

  std::shared_ptr<http::HttpClient> http_;
};

}  // namespace mirandel::backend_service
