/*
 * Carries the page's model-settings requests to the AI service and shapes each reply into an
 * answer with `ok`, `data` and, where there is one, `message`. All three requests go through one
 * wrapper that waits for the service, makes the call and converts client errors. Saving and
 * testing then adjust the message by what came back in `data`.
 */
#include "api/ai_settings_service.h"

#include "api/answers.h"

namespace mirandel::api {

namespace {

// Gives {} when `data` is missing or not an object, so callers can look up keys in the result
// directly.
Json data_of(const Json& reply) {
  auto data = reply.find("data");
  return data != reply.end() && data->is_object() ? *data : Json::object();
}

}  // namespace

AiSettingsService::AiSettingsService(std::shared_ptr<ai::BackendClient> backend, std::function<void()> wait_for_backend)
    : backend_(std::move(backend)), wait_for_backend_(std::move(wait_for_backend)) {}

template <typename Call>
Json AiSettingsService::answer(Call call, const char* message) {
  Json reply;
  try {
    // Inside the try, so a client error raised while waiting is answered like one from the call
    // itself; other exceptions propagate.
    if (wait_for_backend_) wait_for_backend_();
    reply = call();
  } catch (const ai::BackendClientError& error) {
    return failure(error.what());
  }
  Json out = Json::object();
  out["ok"] = true;
  out["data"] = data_of(reply);
  if (message) out["message"] = message;
  return out;
}

Json AiSettingsService::get_ai_settings() {
  return answer([&] { return backend_->get_ai_settings(); }, nullptr);
}

Json AiSettingsService::save_ai_settings(const Json& settings) {
  if (!settings.is_object()) return failure("AI 配置信息无效");
  Json out = answer([&] { return backend_->save_ai_settings(settings); }, "AI 配置已保存在本机");
  // A key is never carried over to another endpoint; the person must know it was removed.
  if (out["ok"].get<bool>() && json_truthy(out["data"].value("api_key_cleared", Json(false)))) {
    out["message"] = "接口地址已更改，请重新填写 API 密钥";
  }
  return out;
}

Json AiSettingsService::test_ai_settings() {
  Json out = answer([&] { return backend_->test_ai_settings(); }, nullptr);
  // A failed answer carries no `data`, so the lookup below must not run on it.
  if (!out["ok"].get<bool>()) return out;
  // The service's own sentence, an empty one included; without one, a neutral confirmation.
  auto said = out["data"].find("message");
  out["message"] = said != out["data"].end() && said->is_string() ? said->get<std::string>() : "配置检查完成";
  return out;
}

}  // namespace mirandel::api
