/*
 * Answers each request by its path, choosing between the configured model and rule-based offline
 * answers. A request enters through handle, which sends settings, chat and image recognition to
 * their own methods and the table-driven operations to run_operation. Streamed chat enters through
 * chat_stream instead, because its events are written one by one rather than returned. Whatever
 * depends on the AI settings loads them anew for that request, so a saved change counts from the
 * next request on. Refused input leaves as a ServiceError, while the envelope of a chat or table
 * operation says whether a model produced the answer.
 */
#include "backend_service/ai_service.h"

#include <chrono>
#include <map>

#include "backend_service/envelope.h"
#include "backend_service/image_text.h"
#include "backend_service/offline_answers.h"
#include "backend_service/prompts.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/version.h"

namespace mirandel::backend_service {

namespace {

using Offline = Json (*)(const Json&);

// One row of the table: what run_operation needs besides the prompts, which it looks up by the
// same path. Both members are plain function pointers, so the lambdas in the table must not
// capture anything.
struct Operation {
  Offline offline;
  // Checks the request before anything runs; throws ServiceError (400).
  void (*validate)(const Json& request);
};

// Turns a failed check into status 400 with a message meant for the user. Callers run it before
// loading settings or contacting the model, so refused input costs no model call.
void require(bool condition, const char* message) {
  if (!condition) throw ServiceError(400, message);
}
// Text made only of white space counts as missing here, since it is trimmed before the test.
bool non_blank(const Json& request, const char* key) { return !text::trim(text_at(request, key)).empty(); }
bool non_empty_array(const Json& request, const char* key) { return !array_at(request, key).empty(); }
// The key is tested first because reading a missing key through a const Json is not allowed.
bool is_object_at(const Json& request, const char* key) { return request.contains(key) && request[key].is_object(); }

const std::map<std::string, Operation>& operations() {
  // Built once on first use and then only read, so concurrent requests can share it without a
  // lock. A new path added here is accepted by knows and handle at once, but it also needs a
  // system prompt, a user prompt and an answer check under the same path.
  static const std::map<std::string, Operation> TABLE = {
      {"/api/v1/papers/summarize",
       {offline::summarize_paper,
        [](const Json& r) {
          // Either field is enough: a title with an empty abstract passes, and so does the
          // reverse.
          require(non_blank(r, "title") || non_blank(r, "abstract"), "论文信息不足：需要标题或摘要");
        }}},
      {"/api/v1/papers/expand-query",
       {offline::expand_query, [](const Json& r) { require(non_blank(r, "query"), "请输入检索关键词"); }}},
      {"/api/v1/chat/flashcards",
       {offline::flashcards,
        [](const Json& r) { require(non_empty_array(r, "sources"), "没有可用于生成卡片的资料"); }}},
      {"/api/v1/knowledge/classify",
       {offline::classify_knowledge,
        [](const Json& r) { require(non_empty_array(r, "sources"), "没有可整理的课程资料"); }}},
      {"/api/v1/knowledge/detailed-map",
       {offline::detailed_map, [](const Json& r) { require(non_empty_array(r, "sources"), "没有可整理的课程资料"); }}},
      {"/api/v1/knowledge/classify-files",
       {offline::classify_files, [](const Json& r) { require(non_empty_array(r, "files"), "没有待分类的文件"); }}},
      {"/api/v1/knowledge/review",
       {offline::review_papers, [](const Json& r) { require(non_empty_array(r, "papers"), "请先选择至少一篇论文"); }}},
      {"/api/v1/knowledge/compare",
       {offline::compare_papers,
        [](const Json& r) { require(array_at(r, "papers").size() >= 2, "请至少选择两篇论文进行对比"); }}},
      {"/api/v1/web/process",
       {offline::web_process, [](const Json& r) { require(non_blank(r, "text"), "没有可处理的网页文字"); }}},
      {"/api/v1/document/process",
       {offline::document_process, [](const Json& r) { require(non_blank(r, "text"), "文档没有可处理的文字"); }}},
      {"/api/v1/project/blueprint",
       {offline::project_blueprint, [](const Json& r) { require(non_blank(r, "project_name"), "请输入项目名称"); }}},
      {"/api/v1/project/blueprint/revise",
       {offline::revise_blueprint,
        [](const Json& r) {
          require(is_object_at(r, "blueprint") && non_blank(r, "reason"), "请提供当前草案和修改理由");
        }}},
      {"/api/v1/project/learning-statement",
       {offline::learning_statement,
        [](const Json& r) { require(is_object_at(r, "blueprint"), "项目草案无效，请重新生成"); }}},
      {"/api/v1/project/materials", {offline::project_materials, [](const Json&) {}}},
  };
  return TABLE;
}

constexpr const char* CHAT = "/api/v1/chat";
constexpr const char* CHAT_STREAM = "/api/v1/chat/stream";
constexpr const char* SETTINGS = "/api/v1/settings/ai";
constexpr const char* SETTINGS_TEST = "/api/v1/settings/ai/test";
constexpr const char* RECOGNIZE = "/api/v1/knowledge/recognize-image";
// Base64 of the largest image the program sends (15 MiB), with room for line breaks.
constexpr size_t MAX_IMAGE_BASE64 = 22 * 1024 * 1024;

// Builds the envelope's account of how the answer came about. The model name is left empty unless
// the model really answered, and model_error appears only when a call was tried and failed. An
// offline answer without it therefore means that no model was configured.
Json meta_for(const AiSettings& settings, bool ai_used, bool fallback, const std::string& model_error = "") {
  Json meta = Json::object();
  meta["mode"] = ai_used ? "model" : "offline";
  meta["model"] = ai_used ? settings.model : "";
  meta["ai_used"] = ai_used;
  meta["fallback"] = fallback;
  if (!model_error.empty()) meta["model_error"] = model_error;
  return meta;
}

// Repeats the two flags inside the data itself, for readers that look only there. Data that is not
// an object is left untouched, because assigning a key to an array or a string would throw.
void mark(Json& data, bool ai_used, bool fallback) {
  if (!data.is_object()) return;
  data["ai_used"] = ai_used;
  data["fallback"] = fallback;
}

// A blank line ends a server-sent event. Compact JSON escapes line breaks inside strings, so a
// delta holding a newline still travels as one data line.
std::string sse(const Json& event) { return "data: " + dump_compact(event) + "\n\n"; }

}  // namespace

AiService::AiService(std::filesystem::path data_dir, std::shared_ptr<http::HttpClient> http)
    : settings_(std::move(data_dir)), model_(std::move(http)) {}

Json AiService::health() const {
  AiSettings settings = settings_.load();
  Json answer = Json::object();
  answer["healthy"] = true;
  answer["service"] = "MirandelBackend";
  answer["version"] = APP_VERSION;
  answer["capabilities"] =
      Json::array({"papers.summarize", "papers.expand_query", "chat", "chat.stream", "chat.flashcards",
                   "knowledge.classify", REQUIRED_CAPABILITY, "knowledge.recognize_image", "knowledge.classify_files",
                   "knowledge.review", "knowledge.compare", "web.process", "document.process", "project.blueprint",
                   "project.blueprint.revise", "project.learning_statement", "project.materials", "settings.ai"});
  // Read from the settings on each call, so the reported mode follows the last save. It tells that
  // a model is configured, not that it can be reached.
  answer["mode"] = settings.configured() ? "model" : "offline";
  return answer;
}

// The settings path accepts GET and PUT, everything else only POST. The stream path is included
// although handle does not serve it: the caller has to pass that one to chat_stream.
bool AiService::knows(const std::string& method, const std::string& path) {
  if (path == SETTINGS) return method == "GET" || method == "PUT";
  if (method != "POST") return false;
  return operations().count(path) || path == CHAT || path == CHAT_STREAM || path == SETTINGS_TEST || path == RECOGNIZE;
}

Json AiService::handle(const std::string& method, const std::string& path, const Json& request) {
  if (path == SETTINGS && method == "GET") return success_envelope(AiSettingsStore::public_view(settings_.load()));
  if (path == SETTINGS && method == "PUT") {
    // Set by save when a changed endpoint made it drop the stored key. The page is then told to
    // ask for the key again instead of getting the plain success message.
    bool key_cleared = false;
    AiSettings saved = settings_.save(request, &key_cleared);
    Json data = AiSettingsStore::public_view(saved);
    data["message"] = key_cleared ? "接口地址已更改，请重新填写 API 密钥" : "AI 配置已保存";
    if (key_cleared) data["api_key_cleared"] = true;
    return success_envelope(std::move(data));
  }
  if (path == SETTINGS_TEST) return test_settings();
  if (path == CHAT) return chat(request);
  if (path == RECOGNIZE) return recognize_image(request);
  if (operations().count(path)) return run_operation(path, request);
  // Reached by paths that are not listed, by the settings path with another method, and by the
  // stream path.
  throw ServiceError(404, "未知的接口");
}

// Validates, tries the model when one is configured, and otherwise gives the offline answer. The
// path must be in the table, which handle checks beforehand, since at throws for an unknown one.
Json AiService::run_operation(const std::string& path, const Json& request) {
  const Operation& operation = operations().at(path);
  // Stays outside the try block: a refusal here must reach the caller as an error and not be taken
  // for a model failure that the offline rules can cover.
  operation.validate(request);
  AiSettings settings = settings_.load();
  std::string model_error;
  if (settings.configured()) {
    try {
      Json data = model_.complete_json(settings, prompts::system_prompt(path), prompts::user_prompt(path, request),
                                       [&](const Json& answer, std::string& problem) {
                                         return prompts::check_answer(path, answer, request, problem);
                                       });
      mark(data, true, false);
      Json meta = meta_for(settings, true, false);
      if (path == "/api/v1/document/process") meta["web_searched"] = false;
      return success_envelope(std::move(data), std::move(meta));
    } catch (const ServiceError& error) {
      // Every one of these operations has an offline answer; it is given, marked, with the reason.
      model_error = error.what();
      log::warning("model call failed, offline answer given: " + log::field(model_error));
    }
  }
  // Reached in two cases: no model is configured, or its call threw a ServiceError. Both are
  // marked as fallback, and model_error tells them apart. Other exception types are not caught
  // above and pass through.
  Json data = operation.offline(request);
  mark(data, false, true);
  Json meta = meta_for(settings, false, true, model_error);
  if (path == "/api/v1/document/process") meta["web_searched"] = false;
  return success_envelope(std::move(data), std::move(meta));
}

// Answers one chat turn as a whole. Offline quotes are used only when no model is configured; once
// one is, its ServiceError goes to the caller.
Json AiService::chat(const Json& request) {
  require(non_blank(request, "message"), "请输入问题");
  AiSettings settings = settings_.load();
  std::string request_id = text::trim(text_at(request, "request_id"));
  // The caller's own id is kept and echoed in the meta; a blank one is replaced, so the answer
  // carries an id either way.
  if (request_id.empty()) request_id = new_id();
  Json data;
  bool ai_used = settings.configured();
  if (ai_used) {
    // A conversation with the model is not silently replaced by quotes: its failure is reported.
    std::string answer = text::trim(model_.complete(settings, prompts::chat_messages(request)));
    if (answer.empty()) throw ServiceError(502, "AI 模型没有返回回答内容，请重试", true);
    data = Json::object();
    data["answer"] = answer;
  } else {
    data = offline::chat(request);
  }
  mark(data, ai_used, !ai_used);
  Json meta = meta_for(settings, ai_used, !ai_used);
  meta["request_id"] = request_id;
  return success_envelope(std::move(data), std::move(meta));
}

// Input is checked before the first write, so a blank message can still be answered as an ordinary
// error. After that the stream ends with either a [DONE] event or an error event, unless the
// client has gone, in which case nothing more is written.
void AiService::chat_stream(const Json& request, const std::function<bool(const std::string& event)>& write) {
  require(non_blank(request, "message"), "请输入问题");
  AiSettings settings = settings_.load();
  if (!settings.configured()) {
    for (const auto& piece : offline::stream_pieces(offline::chat(request)["answer"].get<std::string>())) {
      if (!write(sse({{"delta", piece}}))) return;
    }
    write("data: [DONE]\n\n");
    return;
  }
  // Remembers the result of the last write. The callback hands it back to the model client, and
  // the code after the stream uses it to avoid writing to a client that left.
  bool open = true;
  try {
    model_.stream(settings, prompts::chat_messages(request), [&](const std::string& delta) {
      open = write(sse({{"delta", delta}}));
      return open;
    });
  } catch (const ServiceError& error) {
    // An error event closes the stream without [DONE], so a reader can tell a broken answer from a
    // complete one.
    if (open) write(sse({{"error", error.what()}}));
    return;
  }
  if (open) write("data: [DONE]\n\n");
}

// Reports a missing configuration or a failed connection as data with ok set to false inside a
// success envelope, because the test itself did run.
Json AiService::test_settings() {
  AiSettings settings = settings_.load();
  Json data = Json::object();
  data["configured"] = settings.configured();
  data["model"] = settings.model;
  if (!settings.configured()) {
    data["ok"] = false;
    data["message"] = "尚未配置 AI 模型：请填写接口地址和模型名称。未配置时各项功能使用离线规则生成结果。";
    return success_envelope(std::move(data));
  }
  Json messages = Json::array({{{"role", "user"}, {"content", "请只回复：好"}}});
  // The steady clock is not moved by changes to the system time, so the elapsed value cannot turn
  // negative.
  auto started = std::chrono::steady_clock::now();
  try {
    std::string reply = text::trim(model_.complete(settings, messages, 8));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    data["ok"] = true;
    data["reply"] = text::cut(reply, 200);
    data["elapsed_ms"] = elapsed.count();
    data["message"] =
        "连接成功：模型 " + settings.model + " 在 " + std::to_string(elapsed.count()) + " 毫秒内作出了回应";
  } catch (const ServiceError& error) {
    data["ok"] = false;
    data["message"] = std::string("连接失败：") + error.what();
  }
  return success_envelope(std::move(data));
}

// Reads text from an image locally, without the AI settings or the model.
Json AiService::recognize_image(const Json& request) {
  std::string encoded = text_at(request, "image_base64");
  require(!encoded.empty(), "请提供要识别的图片");
  // Checked before decoding, so an oversized upload is not decoded into a second buffer. 15 MiB of
  // image becomes 20 MiB of Base64, which leaves 2 MiB of the limit for line breaks.
  if (encoded.size() > MAX_IMAGE_BASE64) throw ServiceError(413, "图片过大（超过 15MB），请压缩后重试");
  std::optional<std::string> bytes = decode_base64(encoded);
  require(bytes.has_value() && !bytes->empty(), "图片数据不是有效的 Base64 编码");
  Json data = Json::object();
  data["text"] = recognize_image_text(*bytes);
  data["engine"] = "tesseract";
  data["languages"] = Json::array({"chi_sim", "eng"});
  // Both flags are false: no model took part, and the answer does not stand in for one either.
  mark(data, false, false);
  Json meta = Json::object();
  meta["mode"] = "offline";
  return success_envelope(std::move(data), std::move(meta));
}

}  // namespace mirandel::backend_service
