#pragma once
// The model settings of the AI service as the page edits them. They live in the service; this
// program only carries them, and never stores or logs the key.
#include <functional>
#include <memory>

#include "ai/backend_client.h"
#include "core/json.h"

namespace mirandel::api {

class AiSettingsService {
 public:
  // `wait_for_backend` runs before every request (a service still starting is waited for).
  AiSettingsService(std::shared_ptr<ai::BackendClient> backend, std::function<void()> wait_for_backend);

  Json get_ai_settings();
  // `settings` must be an object; it is sent unchanged.
  Json save_ai_settings(const Json& settings);
  // One tiny request to the configured model; the service words the outcome.
  Json test_ai_settings();

 private:
  template <typename Call>
  Json answer(Call call, const char* message);

  std::shared_ptr<ai::BackendClient> backend_;
  std::function<void()> wait_for_backend_;
};

}  // namespace mirandel::api
