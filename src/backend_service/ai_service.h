#pragma once
// The operations of the AI service, one per protocol path: each answers from the configured
// model when there is one, and from the offline rules otherwise (or when the model fails and
// the operation can do without it). Transport-free, so tests can call it directly.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "backend_service/ai_settings_store.h"
#include "backend_service/model_client.h"
#include "core/http_client.h"
#include "core/json.h"

namespace mirandel::backend_service {

inline constexpr const char* REQUIRED_CAPABILITY = "knowledge.detailed_map";

class AiService {
 public:
  AiService(std::filesystem::path data_dir, std::shared_ptr<http::HttpClient> http);

  // The `/health` answer: `healthy`, `capabilities`, the service's version and mode.
  Json health() const;

  // True when `method` `path` is an operation of the service (the stream included).
  static bool knows(const std::string& method, const std::string& path);

  // Runs the operation and gives its envelope; ServiceError for refused input or a failed
  // model call the operation cannot do without.
  Json handle(const std::string& method, const std::string& path, const Json& request);

  // The chat stream: hands each server-sent event (a whole "data: ...\n\n" text) to `write`,
  // which returns false when the client went away. Input errors throw ServiceError before
  // the first event; later failures become an `error` event.
  void chat_stream(const Json& request, const std::function<bool(const std::string& event)>& write);

  AiSettingsStore& settings() { return settings_; }

 private:
  Json run_operation(const std::string& path, const Json& request);
  Json chat(const Json& request);
  Json test_settings();
  Json recognize_image(const Json& request);

  AiSettingsStore settings_;
  ModelClient model_;
};

}  // namespace mirandel::backend_service
