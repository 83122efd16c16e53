/*
 * Talks to an OpenAI-compatible chat endpoint, either for a whole reply, for a reply that must be
 * a JSON object, or as a stream of text pieces. All three build their request in request_for and
 * turn transport failures into a ServiceError through model_error, so callers see one error kind.
 * complete_json adds one more attempt on top of complete, and stream falls back to reading an
 * ordinary completion. The client keeps no state between calls except the shared HTTP client;
 * settings come in with each call.
 */
#include "backend_service/model_client.h"

#include <cmath>
#include <vector>

#include "backend_service/envelope.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::backend_service {

namespace {

// What the user sees about a failed exchange: which setting to look at, never the key.
ServiceError model_error(const http::HttpError& error, const AiSettings& settings) {
  using Kind = http::HttpError::Kind;
  // The retryable flag set here also steers complete_json. Timeout is the one case with status
  // 504, which lets that method tell it from the other failures.
  switch (error.kind()) {
    case Kind::Timeout:
      return ServiceError(504,
                          "AI 模型在 " + std::to_string(static_cast<int>(std::lround(settings.timeout_seconds))) +
                              " 秒内没有回应，请稍后重试，或在 AI 设置中调大超时时间",
                          true);
    case Kind::Status: {
      long status = error.status();
      std::string code = "（HTTP " + std::to_string(status) + "）";
      if (status == 401 || status == 403)
        return ServiceError(502, "AI 模型服务拒绝了请求" + code + "，请检查 API 密钥");
      if (status == 404) return ServiceError(502, "AI 模型服务找不到接口或模型" + code + "，请检查接口地址和模型名称");
      if (status == 429) return ServiceError(502, "AI 模型服务请求过多或额度不足" + code + "，请稍后重试", true);
      // Server-side errors may pass, so 503 is retryable; a 400 would fail the same way again and
      // is not.
      return ServiceError(502, "AI 模型服务返回错误" + code, status >= 500);
    }
    case Kind::TooLarge:
      return ServiceError(502, "AI 模型返回的内容过长");
    case Kind::Refused:
    case Kind::Connection:
      // Both kinds leave the switch for the shared "cannot connect" answer below, which names the
      // address.
      break;
  }
  return ServiceError(502, "无法连接 AI 模型服务（" + settings.base_url + "），请检查接口地址，并确认模型服务已启动",
                      true);
}

ServiceError unreadable_reply() {
  return ServiceError(502, "AI 模型返回了无法识别的数据，请检查接口地址是否兼容 OpenAI 格式");
}

std::string content_of_completion(const Json& completion) {
  if (!completion.is_object()) throw unreadable_reply();
  auto choices = completion.find("choices");
  if (choices == completion.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    throw unreadable_reply();
  }
  const Json& choice = (*choices)[0];
  // Chat replies carry message.content, older completion replies a plain "text". contains() must
  // come first, because operator[] on a const object requires the key to exist. A null content
  // reads as "".
  if (choice.contains("message") && choice["message"].is_object()) return text_at(choice["message"], "content");
  return text_at(choice, "text");
}

}  // namespace

std::optional<Json> extract_json_object(const std::string& reply) {
  // A reply that is a bare JSON object takes this short way; an array or a number goes on to the
  // search.
  if (auto whole = parse_json_bounded(text::trim(reply), 64); whole && whole->is_object()) return whole;
  // Models wrap answers in fences and sentences: try the first few "{" against the last few
  // "}", widest first.
  std::vector<size_t> starts;
  std::vector<size_t> ends;
  // For `Sure {x} {"a":1}` the first "{" fails with both "}", then the second "{" with the last
  // "}" gives {"a":1}. Eight starts and eight ends bound the work to 64 parses.
  for (size_t at = reply.find('{'); at != std::string::npos && starts.size() < 8; at = reply.find('{', at + 1))
    starts.push_back(at);
  // The test for 0 stops the search there: at - 1 would wrap to npos, and rfind would start over
  // from the end.
  for (size_t at = reply.rfind('}'); at != std::string::npos && ends.size() < 8;
       at = at == 0 ? std::string::npos : reply.rfind('}', at - 1)) {
    ends.push_back(at);
  }
  for (size_t start : starts) {
    for (size_t end : ends) {
      if (end <= start) continue;
      if (auto value = parse_json_bounded(std::string_view(reply).substr(start, end - start + 1), 64);
          value && value->is_object()) {
        return value;
      }
    }
  }
  return std::nullopt;
}

ModelClient::ModelClient(std::shared_ptr<http::HttpClient> http) : http_(std::move(http)) {}

http::Request ModelClient::request_for(const AiSettings& settings, const Json& messages, bool streaming,
                                       int max_tokens) const {
  Json body = Json::object();
  body["model"] = settings.model;
  body["messages"] = messages;
  body["temperature"] = settings.temperature;
  // Zero or less leaves the field out, so the server applies its own limit.
  if (max_tokens > 0) body["max_tokens"] = max_tokens;
  if (streaming) body["stream"] = true;
  http::Request request;
  request.method = "POST";
  request.url = settings.base_url + "/chat/completions";
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", streaming ? "text/event-stream" : "application/json"}};
  // No key means no header at all, as a local model server may need none.
  if (!settings.api_key.empty()) request.headers.push_back({"Authorization", "Bearer " + settings.api_key});
  request.body = dump_compact(body);
  request.timeout_seconds = settings.timeout_seconds;
  // Five seconds above the other limit: with the default of 50 the total is 55.
  request.total_seconds = settings.timeout_seconds + 5.0;
  return request;
}

std::string ModelClient::complete(const AiSettings& settings, const Json& messages, int max_tokens) const {
  http::Response response;
  try {
    response = http_->send(request_for(settings, messages, false, max_tokens));
  } catch (const http::HttpError& error) {
    throw model_error(error, settings);
  }
  Json completion;
  try {
    completion = http::parse_json_body(response.body);
  } catch (const http::DecodeError&) {
    throw unreadable_reply();
  }
  return content_of_completion(completion);
}

Json ModelClient::complete_json(const AiSettings& settings, const std::string& system, const std::string& user,
                                const AnswerCheck& check) const {
  Json messages = Json::array();
  messages.push_back({{"role", "system"}, {"content", system}});
  messages.push_back({{"role", "user"}, {"content", user}});
  std::string problem;
  // Two requests at most, whether the first was lost to a failed exchange or to an unusable
  // answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string reply;
    try {
      reply = complete(settings, messages);
    } catch (const ServiceError& error) {
      // A retryable failure such as HTTP 429 is asked again at once with unchanged messages. A
      // timeout is not, since the user would wait the full limit a second time.
      if (attempt == 0 && error.retryable() && error.status() != 504) continue;
      throw;
    }
    std::optional<Json> answer = extract_json_object(reply);
    if (!answer) {
      problem = "回答不是一个 JSON 对象";
    } else if (std::optional<Json> checked = check(*answer, problem)) {
      // Returns what the check handed back, which need not equal the object the model wrote.
      return *checked;
    }
    log::warning("model answer rejected: " + log::field(problem));
    // The rejected reply, cut to bound the request size, goes back with the reason, so the second
    // attempt can correct it.
    messages.push_back({{"role", "assistant"}, {"content", text::cut(reply, 4000)}});
    messages.push_back({{"role", "user"},
                        {"content", "上面的回答不符合要求：" + problem +
                                        "。请只输出一个符合要求结构的 JSON 对象，不要输出任何其他文字。"}});
  }
  throw ServiceError(502, "AI 模型返回的内容不符合要求的格式（" + problem + "），请重试或更换模型", true);
}

void ModelClient::stream(const AiSettings& settings, const Json& messages,
                         const std::function<bool(const std::string& delta)>& on_delta) const {
  bool streamed = false;
  std::optional<std::string> stream_error;  // raised after the exchange: never through libcurl
  std::string plain;                        // a server that ignores "stream" answers one JSON body instead
  try {
    http_->stream_lines(request_for(settings, messages, true, 0), [&](std::string_view raw) {
      std::string line = text::trim(raw);
      // Server-sent events put their content on "data:" lines. Other lines are collected only
      // until the first text arrives, in case the whole body turns out to be one plain JSON
      // answer.
      if (line.rfind("data:", 0) != 0) {
        if (!streamed && plain.size() < http::DEFAULT_MAX_BODY_BYTES) plain.append(raw).push_back('\n');
        return true;
      }
      std::string payload = text::trim(std::string_view(line).substr(5));
      // Returning false ends the reading; "[DONE]" is the end mark of the OpenAI format.
      if (payload.empty() || payload == "[DONE]") return false;
      std::optional<Json> event = parse_json_bounded(payload, 64);
      // An event that does not parse is skipped, so one bad line does not end the answer.
      if (!event || !event->is_object()) return true;
      if (event->contains("error")) {
        std::string message =
            (*event)["error"].is_object() ? text_at((*event)["error"], "message") : text_of((*event)["error"]);
        stream_error = "AI 模型服务返回错误：" + text::cut(message, 200);
        return false;
      }
      // `*event` is not const, so a missing "choices" is added as null and fails the array test
      // below.
      const Json& choices = (*event)["choices"];
      if (!choices.is_array() || choices.empty() || !choices[0].is_object()) return true;
      std::string delta =
          choices[0].contains("delta") ? text_at(choices[0]["delta"], "content") : text_at(choices[0], "text");
      // Events without text, such as one that only names the role, are passed over and do not
      // count as streamed.
      if (delta.empty()) return true;
      streamed = true;
      // The receiver's false stops the exchange early.
      return on_delta(delta);
    });
  } catch (const http::HttpError& error) {
    throw model_error(error, settings);
  }
  // Raised even when some pieces have already reached on_delta; the caller must expect an error
  // after partial text.
  if (stream_error) throw ServiceError(502, *stream_error);
  // Only when no piece was streamed, so text is not delivered twice. The whole completion then
  // goes out as a single delta.
  if (!streamed && !text::trim(plain).empty()) {
    std::optional<Json> completion = parse_json_bounded(plain, 64);
    if (!completion) throw unreadable_reply();
    std::string content = content_of_completion(*completion);
    if (!content.empty()) on_delta(content);
  }
}

}  // namespace mirandel::backend_service
