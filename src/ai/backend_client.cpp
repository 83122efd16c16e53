/*
 * Turns each AI feature into a JSON exchange with the service and turns failed exchanges into
 * BackendClientError. Feature methods only build a payload; request() then checks the address, has
 * the service prove itself, adds the headers, sends, and checks the reply envelope.
 * course_chat_stream takes the same opening steps but parses the reply line by line as its bytes
 * arrive. The state shared between calls is the lazily loaded secret and the proven_ flag, which a
 * matching proof sets and a connection failure clears. Health calls bypass request(), because the
 * proof itself is built on them.
 */
#include "ai/backend_client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ai/backend_transport.h"
#include "core/backend_secret.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::ai {

namespace {

constexpr const char* WAIT_TIMEOUT_MESSAGE = "AI 正在生成详细内容，等待超时；请减少课程资料后重试";
constexpr const char* UNRECOGNISED_MESSAGE = "AI 后端返回了无法识别的数据";
constexpr const char* NOT_OBJECT_MESSAGE = "AI 后端返回格式不正确";
constexpr const char* NOT_SUCCESSFUL_MESSAGE = "AI 请求未成功";
constexpr const char* STREAM_ERROR_MESSAGE = "AI 对话流式返回错误";

// Long generations wait longer for the service than the client's default.
constexpr double LONG_TIMEOUT = 180.0;
// Used for detailed mind maps and course file classification, which get more time than the
// LONG_TIMEOUT calls.
constexpr double LONGEST_TIMEOUT = 300.0;
// A busy service may take a moment to answer the proof that precedes the first request.
constexpr double PROOF_TIMEOUT_SECONDS = 5.0;
// Counts single history entries, not question and answer pairs.
constexpr size_t CHAT_HISTORY_ENTRIES = 12;
// A stream line longer than this is not one the service writes.
constexpr size_t MAX_STREAM_LINE_BYTES = size_t{16} * 1024 * 1024;

std::string resolve_base_url(std::string given) {
  if (given.empty()) {
    const char* from_env = std::getenv("MIRANDEL_BACKEND_URL");
    if (from_env && *from_env) given = from_env;
  }
  if (given.empty()) given = "http://127.0.0.1:" + std::to_string(DEFAULT_BACKEND_PORT);
  while (!given.empty() && given.back() == '/') given.pop_back();
  return given;
}

// A URL that cannot be parsed or has no authority part counts as not loopback, so require_trusted
// refuses it.
bool is_loopback_url(const std::string& base_url) {
  auto parts = url::parse(base_url);
  return parts && parts->has_authority && url::is_loopback_host(parts->host);
}

// The text of a value, with a missing, null, empty, false or zero value giving "".
std::string value_text(const Json& value) { return json_truthy(value) ? json_text(value) : std::string(); }

// A record that is no object is treated like one without the key, so callers get text in every
// case.
std::string field_text(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it == record.end() ? std::string() : value_text(*it);
}

// Whole numbers far beyond any clamp are held at this size, so no reading overflows.
constexpr double COUNT_LIMIT = 1e12;

// Booleans give 1 or 0, and fractions are cut toward zero: 3.9 gives 3 and -2.7 gives -2. Text
// must be digits with at most one sign, so "3.5", "" and null all throw.
long to_count(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) {
    double number = value.get<double>();
    // NaN compares false with both bounds, so clamp would pass it on to the cast, whose result is
    // undefined.
    if (std::isnan(number)) throw std::invalid_argument("not a whole number: " + dump_compact(value));
    return static_cast<long>(std::trunc(std::clamp(number, -COUNT_LIMIT, COUNT_LIMIT)));
  }
  if (value.is_string()) {
    std::string digits = text::trim(value.get<std::string>());
    // Only one leading sign is skipped. "+7" gives 7, while "-" alone fails the size check and
    // "+-5" fails the digit check.
    size_t start = !digits.empty() && (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
    if (digits.size() > start && digits.find_first_not_of("0123456789", start) == std::string::npos) {
      bool negative = digits[0] == '-';
      std::string_view magnitude = std::string_view(digits).substr(start);
      while (magnitude.size() > 1 && magnitude[0] == '0') magnitude.remove_prefix(1);
      // The length is measured after leading zeros are gone: "0000000000005" has 13 characters but
      // leaves "5". Thirteen remaining digits mean at least 10^12, so the limit stands in without
      // parsing the text.
      long count = magnitude.size() > 12 ? static_cast<long>(COUNT_LIMIT) : std::stol(std::string(magnitude));
      return negative ? -count : count;
    }
  }
  throw std::invalid_argument("not a whole number: " + dump_compact(value));
}

// Readable counts outside the range move to the nearer bound instead of failing: with 1 to 5, 0
// gives 1 and 9 gives 5. Unreadable ones still throw from to_count, and as callers clamp while
// building the payload, that happens before anything is sent.
long clamp_count(const Json& value, long low, long high) {
  long count = to_count(value);
  return count < low ? low : (count > high ? high : count);
}

// Keeps the front of a longer array, so the caller's order decides what is sent: with a count of
// 20, entries 0 to 19 of 25 survive. Null becomes an empty array, and any other value that is no
// array passes through unchanged.
Json first_entries(const Json& values, size_t count) {
  if (values.is_null()) return Json::array();
  if (!values.is_array() || values.size() <= count) return values;
  return Json(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
}

// Both the plain and the streamed chat use this body, so a change here reaches both endpoints.
Json chat_payload(const ChatRequest& request) {
  Json payload = Json::object();
  payload["course_name"] = request.course_name;
  payload["message"] = request.message;
  payload["course_context"] = request.course_context;
  payload["output_language"] = "zh-CN";
  if (request.history.is_array() && !request.history.empty()) {
    const Json& history = request.history;
    // The newest entries are kept: with 15 entries skip is 3, and entries 3 to 14 are sent. The
    // comparison must come before the subtraction, since size_t would wrap around for a shorter
    // history.
    size_t skip = history.size() > CHAT_HISTORY_ENTRIES ? history.size() - CHAT_HISTORY_ENTRIES : 0;
    payload["history"] = Json(history.begin() + static_cast<std::ptrdiff_t>(skip), history.end());
  }
  if (!request.request_id.empty()) payload["request_id"] = request.request_id;
  return payload;
}

// Expects the shape {"error": {"message": ...}}. Any other shape gives "", which both callers take
// as the cue to use a general sentence.
std::string error_message_of(const Json& value) {
  if (!value.is_object()) return "";
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return "";
  auto message = error->find("message");
  return message == error->end() ? std::string() : value_text(*message);
}

// The body of an error reply need not be JSON, so a failed parse is no failure of its own: the
// message then falls back to the HTTP status, such as 503.
[[noreturn]] void fail_with_status(const BackendReply& reply) {
  std::optional<Json> body = parse_json_bounded(reply.body);
  std::string message = body ? error_message_of(*body) : std::string();
  if (message.empty()) message = "AI 后端返回错误（HTTP " + std::to_string(reply.status) + "）";
  throw BackendClientError(message);
}

// What one line of the event stream means.
struct StreamLine {
  // Skip is the default, so returning {} means the line is ignored and the stream goes on. The
  // text holds the answer fragment for Piece and the user's message for Error.
  enum Kind { Skip, End, Piece, Error } kind = Skip;
  std::string text;
};

// The tests run in the order done, error, delta, and the first match decides. For {"done": true,
// "delta": "x"} the stream ends and "x" is not delivered.
StreamLine read_stream_line(std::string_view raw) {
  std::string line = text::trim(text::to_valid_utf8(raw));
  constexpr std::string_view PREFIX = "data:";
  // Blank separator lines and other event-stream fields, such as "event:", are passed over.
  if (line.compare(0, PREFIX.size(), PREFIX) != 0) return {};
  std::string data = text::trim(std::string_view(line).substr(PREFIX.size()));
  // A "data:" line with nothing after it ends the stream just as "[DONE]" does.
  if (data.empty() || data == "[DONE]") return {StreamLine::End, ""};
  std::optional<Json> parsed = parse_json_bounded(data);
  // One unreadable event is dropped without ending the stream.
  if (!parsed || !parsed->is_object()) return {};
  const Json& event = *parsed;
  if (auto done = event.find("done"); done != event.end() && json_truthy(*done)) return {StreamLine::End, ""};
  // The key's presence is enough: {"error": ""} also stops the stream, with the general sentence
  // as its message.
  if (auto error = event.find("error"); error != event.end()) {
    std::string message = value_text(*error);
    return {StreamLine::Error, message.empty() ? STREAM_ERROR_MESSAGE : message};
  }
  // An empty delta is skipped, so the consumer is not called without text.
  if (auto delta = event.find("delta");
      delta != event.end() && delta->is_string() && !delta->get_ref<const std::string&>().empty()) {
    return {StreamLine::Piece, delta->get<std::string>()};
  }
  return {};
}

}  // namespace

// Members are initialised in the order the class declares them, so base_url_ must stay declared
// before loopback_, which is computed from the resolved address rather than the argument.
BackendClient::BackendClient(std::string base_url, double timeout_seconds, std::string secret)
    : base_url_(resolve_base_url(std::move(base_url))),
      timeout_seconds_(timeout_seconds),
      loopback_(is_loopback_url(base_url_)),
      secret_(std::move(secret)) {}

// The lock covers both check and load, so parallel first callers do not load twice, and the result
// is a copy that stays valid after the lock is released. A secret that fails the validity check is
// replaced by the data folder's. After a failed load secret_ is unchanged, so the next call tries
// again.
std::string BackendClient::secret() const {
  std::lock_guard<std::mutex> lock(secret_mutex_);
  if (!secret::is_valid_secret(secret_)) {
    try {
      secret_ = secret::load_or_create(data_directory());
    } catch (const Error& error) {
      log::error("shared secret of the AI service unavailable: " + log::field(error.what()));
      throw BackendClientError(BACKEND_SECRET_MESSAGE);
    }
  }
  return secret_;
}

// The service receives only the nonce and must answer with a proof that matches the nonce and the
// secret held here. A fresh nonce per call keeps an earlier answer from matching. A secret that
// cannot be loaded also gives an empty result, because BackendClientError is an Error.
std::optional<Json> BackendClient::proven_health(double timeout_seconds) const {
  try {
    std::string nonce = secret::random_hex(secret::NONCE_CHARS / 2);
    Json info = health_info(timeout_seconds, nonce);
    auto proof = info.find("proof");
    if (proof == info.end() || !proof->is_string()) return std::nullopt;
    if (!secret::proof_matches(secret(), nonce, proof->get_ref<const std::string&>())) return std::nullopt;
    return info;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The address check comes first, so a host that is not loopback is not even asked for its health.
// Once proven_ is set, later requests save the extra round trip.
void BackendClient::require_trusted() const {
  if (!loopback_) throw BackendClientError(BACKEND_NOT_LOOPBACK_MESSAGE);
  if (proven_) return;
  // proven_health swallows a failed load, which would then be reported as an unreachable service.
  secret();  // a missing secret is worth its own sentence
  if (!proven_health(PROOF_TIMEOUT_SECONDS)) {
    // Whatever answers there (if anything) is not the user's own service: it gets nothing.
    log::warning("AI service at " + base_url_ + " did not prove the shared secret");
    throw BackendClientError(BACKEND_UNREACHABLE_MESSAGE);
  }
  proven_ = true;
}

// These headers carry the secret itself, so both callers run require_trusted first.
std::vector<std::string> BackendClient::request_headers(const char* accept) const {
  return {"Content-Type: application/json", std::string("Accept: ") + accept, "Authorization: Bearer " + secret()};
}

// Only HttpError is translated here; other exceptions pass through unchanged.
BackendReply BackendClient::send(const BackendExchange& exchange, const BodySink& sink, bool streaming) const {
  try {
    return perform_backend_exchange(exchange, sink);
  } catch (const http::HttpError& error) {
    // A timed-out plain request tells the user to send less material. A timed-out stream gets the
    // unreachable sentence below.
    if (!streaming && error.kind() == http::HttpError::Kind::Timeout) {
      throw BackendClientError(WAIT_TIMEOUT_MESSAGE);
    }
    // Another process may be listening on the port after a lost connection, so the earlier proof
    // no longer counts. Timeouts leave the flag as it is.
    if (error.kind() == http::HttpError::Kind::Connection) proven_ = false;
    throw BackendClientError(BACKEND_UNREACHABLE_MESSAGE);
  }
}

// Returns the whole envelope, "success" included, so callers pick out the content themselves. A
// null payload sends no body at all, unlike an empty object.
Json BackendClient::request(const std::string& method, const std::string& path, const Json* payload,
                            double timeout_seconds) const {
  require_trusted();
  BackendExchange exchange;
  exchange.method = method;
  exchange.url = base_url_ + path;
  exchange.headers = request_headers("application/json");
  if (payload) {
    exchange.has_body = true;
    exchange.body = dump_compact(*payload);
  }
  // Zero or a negative value selects the client's own timeout, which is why post can default to 0.
  exchange.timeout_seconds = timeout_seconds > 0 ? timeout_seconds : timeout_seconds_;
  BackendReply reply = send(exchange, nullptr, false);
  // The status is tested before parsing, so an error page that is not JSON is reported by its
  // status and not as unrecognised data.
  if (reply.status >= 400) fail_with_status(reply);
  Json envelope;
  try {
    envelope = http::parse_json_body(reply.body);
  } catch (const http::DecodeError&) {
    throw BackendClientError(UNRECOGNISED_MESSAGE);
  }
  if (!envelope.is_object()) throw BackendClientError(NOT_OBJECT_MESSAGE);
  auto success = envelope.find("success");
  // An HTTP success is not enough: {"success": false, "error": {"message": "x"}} throws "x", and a
  // missing "success" counts as failure too.
  if (success == envelope.end() || !json_truthy(*success)) {
    std::string message = error_message_of(envelope);
    throw BackendClientError(message.empty() ? NOT_SUCCESSFUL_MESSAGE : message);
  }
  return envelope;
}

Json BackendClient::post(const std::string& path, const Json& payload, double timeout_seconds) const {
  return request("POST", path, &payload, timeout_seconds);
}

// Only these six fields leave the program, whatever else the paper record holds; absent ones are
// sent as "".
Json BackendClient::summarize_paper(const Json& paper) const {
  Json payload = Json::object();
  for (const char* key : {"title", "authors", "journal", "year", "abstract", "detail_url"}) {
    payload[key] = field_text(paper, key);
  }
  payload["output_language"] = "zh-CN";
  return post("/api/v1/papers/summarize", payload);
}

Json BackendClient::expand_paper_query(const std::string& query, const Json& max_queries,
                                       const std::string& output_language) const {
  Json payload = Json::object();
  payload["query"] = query;
  payload["max_queries"] = clamp_count(max_queries, 1, 5);
  payload["output_language"] = output_language.empty() ? "zh-CN" : output_language;
  return post("/api/v1/papers/expand-query", payload);
}

Json BackendClient::course_chat(const ChatRequest& request) const {
  return post("/api/v1/chat", chat_payload(request));
}

// The sink records why it stopped in the flags below, and they are turned into exceptions or the
// result only after send has returned. Pieces already handed to on_piece are not taken back when a
// later line fails.
bool BackendClient::course_chat_stream(const ChatRequest& request, const ChatPieceSink& on_piece,
                                       const CancelFlag* stop) const {
  require_trusted();
  BackendExchange exchange;
  exchange.method = "POST";
  exchange.url = base_url_ + "/api/v1/chat/stream";
  exchange.headers = request_headers("text/event-stream");
  exchange.has_body = true;
  exchange.body = dump_compact(chat_payload(request));
  exchange.timeout_seconds = timeout_seconds_;
  exchange.stop = stop;

  // Holds the bytes after the last line break from one chunk to the next. If 'data: {"del' arrives
  // first and 'ta": "Hi"}' with a line break follows, the first call delivers nothing and the
  // second delivers "Hi".
  std::string buffer;
  bool consumer_stopped = false;
  // Lets the final test outweigh reply.stopped: the sink also returns false at the service's end
  // line, and a finished answer must still count as ended.
  bool service_ended = false;
  bool overlong = false;
  std::optional<std::string> stream_error;
  std::exception_ptr consumer_failure;
  // Runs inside the transport's callback: nothing may escape it.
  BodySink sink = [&](std::string_view bytes) {
    buffer.append(bytes);
    size_t start = 0;
    // Cutting at the line break byte cannot split a character, because that byte does not occur
    // inside a multi-byte UTF-8 sequence.
    for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
      StreamLine line = read_stream_line(std::string_view(buffer).substr(start, end - start));
      // Moved on before the switch, since "continue" jumps straight to the next search, which
      // begins at start.
      start = end + 1;
      switch (line.kind) {
        case StreamLine::Skip:
          continue;
        case StreamLine::End:
          service_ended = true;
          return false;
        case StreamLine::Error:
          stream_error = std::move(line.text);
          return false;
        case StreamLine::Piece:
          try {
            // True goes on to the next line. False leaves the try block and meets the exception
            // path at consumer_stopped.
            if (on_piece(line.text)) continue;
          } catch (...) {
            consumer_failure = std::current_exception();
          }
          consumer_stopped = true;
          return false;
      }
    }
    // Removes all handled lines at once, so a chunk with many short lines shifts the buffer only
    // once.
    buffer.erase(0, start);
    // Measured after the erase, so the limit applies to the unfinished line alone and not to the
    // length of the whole answer.
    if (buffer.size() > MAX_STREAM_LINE_BYTES) {
      overlong = true;
      return false;
    }
    return true;
  };
  BackendReply reply = send(exchange, sink, true);
  // The consumer's exception comes first and keeps its own type instead of becoming a
  // BackendClientError.
  if (consumer_failure) std::rethrow_exception(consumer_failure);
  if (reply.status >= 400) fail_with_status(reply);
  if (stream_error) throw BackendClientError(*stream_error);
  if (overlong) throw BackendClientError(BACKEND_UNREACHABLE_MESSAGE);
  // Whatever is left without a final line break is not a complete line and is dropped.
  return !consumer_stopped && (service_ended || !reply.stopped);
}

Json BackendClient::generate_flashcard_drafts(const std::string& course_name, const Json& sources, const Json& count,
                                              const std::string& request_id) const {
  Json payload = Json::object();
  payload["course_name"] = course_name;
  payload["sources"] = first_entries(sources, 20);
  // A missing, empty or zero count becomes 10 before clamping, so 0 gives 10 and not the lower
  // bound 1, while 50 gives 20.
  payload["count"] = clamp_count(json_truthy(count) ? count : Json(10), 1, 20);
  if (!request_id.empty()) payload["request_id"] = request_id;
  return post("/api/v1/chat/flashcards", payload, LONG_TIMEOUT);
}

Json BackendClient::get_ai_settings() const { return request("GET", "/api/v1/settings/ai", nullptr, 0); }

Json BackendClient::save_ai_settings(const Json& settings) const {
  return request("PUT", "/api/v1/settings/ai", &settings, 0);
}

// Sends an empty object as the body, since post requires a payload.
Json BackendClient::test_ai_settings() const { return post("/api/v1/settings/ai/test", Json::object()); }

Json BackendClient::classify_knowledge(const std::string& course_name, const Json& sources) const {
  Json payload = Json::object();
  payload["course_name"] = course_name;
  payload["sources"] = sources;
  return post("/api/v1/knowledge/classify", payload);
}

// Sends the same payload as classify_knowledge to another endpoint, with the longest timeout.
// Neither call shortens the sources.
Json BackendClient::generate_detailed_mind_map(const std::string& course_name, const Json& sources) const {
  Json payload = Json::object();
  payload["course_name"] = course_name;
  payload["sources"] = sources;
  return post("/api/v1/knowledge/detailed-map", payload, LONGEST_TIMEOUT);
}

// The image travels as base64 text because JSON has no binary type. An empty prompt is left out
// instead of being sent as "".
Json BackendClient::recognize_image(const std::string& image_base64, const std::string& prompt) const {
  Json payload = Json::object();
  payload["image_base64"] = image_base64;
  if (!prompt.empty()) payload["prompt"] = prompt;
  return post("/api/v1/knowledge/recognize-image", payload, LONG_TIMEOUT);
}

Json BackendClient::classify_course_files(const std::string& course_name, const Json& folders,
                                          const Json& files) const {
  Json payload = Json::object();
  payload["course_name"] = course_name;
  payload["folders"] = folders;
  payload["files"] = files;
  return post("/api/v1/knowledge/classify-files", payload, LONGEST_TIMEOUT);
}

// Sends every paper under the client's default timeout, whereas compare_papers keeps the first 8
// and waits longer.
Json BackendClient::review_papers(const Json& papers, const std::string& focus) const {
  Json payload = Json::object();
  payload["papers"] = papers;
  payload["focus"] = focus;
  return post("/api/v1/knowledge/review", payload);
}

Json BackendClient::compare_papers(const Json& papers, const std::string& focus, const std::string& question) const {
  Json payload = Json::object();
  payload["papers"] = first_entries(papers, 8);
  payload["focus"] = focus;
  payload["question"] = question;
  return post("/api/v1/knowledge/compare", payload, LONG_TIMEOUT);
}

Json BackendClient::web_process(const std::string& course_name, const std::string& title, const std::string& text,
                                const Json& card_count) const {
  Json payload = Json::object();
  payload["course_name"] = course_name;
  payload["title"] = title;
  payload["text"] = text;
  // No default stands in for a missing count here: null makes clamp_count throw.
  payload["card_count"] = clamp_count(card_count, 1, 30);
  return post("/api/v1/web/process", payload);
}

// The caller's timeout goes through to request, so zero or less selects the client's default.
Json BackendClient::document_process(const std::string& file_name, const std::string& text, bool enable_web_search,
                                     double timeout_seconds) const {
  Json payload = Json::object();
  payload["file_name"] = file_name;
  payload["text"] = text;
  payload["enable_web_search"] = enable_web_search;
  return post("/api/v1/document/process", payload, timeout_seconds);
}

// The brief itself is the request body; it is not wrapped under a key as in the other project
// calls.
Json BackendClient::create_project_blueprint(const Json& brief) const {
  return post("/api/v1/project/blueprint", brief, LONG_TIMEOUT);
}

Json BackendClient::revise_project_blueprint(const Json& blueprint, const std::string& reason) const {
  Json payload = Json::object();
  payload["blueprint"] = blueprint;
  payload["reason"] = reason;
  return post("/api/v1/project/blueprint/revise", payload, LONG_TIMEOUT);
}

// Papers beyond the first 30 are dropped, while brief and blueprint go out whole.
Json BackendClient::generate_learning_statement(const Json& brief, const Json& blueprint, const Json& papers) const {
  Json payload = Json::object();
  payload["brief"] = brief;
  payload["blueprint"] = blueprint;
  payload["papers"] = first_entries(papers, 30);
  return post("/api/v1/project/learning-statement", payload, LONG_TIMEOUT);
}

Json BackendClient::generate_project_materials(const std::string& purpose, const Json& courses, const Json& papers,
                                               const Json& flashcards_per_course) const {
  Json payload = Json::object();
  payload["purpose"] = purpose;
  payload["courses"] = first_entries(courses, 10);
  payload["papers"] = first_entries(papers, 30);
  // The lower bound is 3, so a request for 1 card per course still asks for 3, and 20 becomes 15.
  payload["flashcards_per_course"] = clamp_count(flashcards_per_course, 3, 15);
  return post("/api/v1/project/materials", payload, LONG_TIMEOUT);
}

// Goes straight to the transport: request() would call require_trusted, which needs this answer,
// and the two would recurse. For the same reason no Authorization header is sent, as the service
// may still be unproven.
Json BackendClient::health_info(double timeout_seconds, const std::string& nonce) const {
  if (!loopback_) return Json::object();
  try {
    BackendExchange exchange;
    // The nonce enters the URL unescaped, which suits the hex digits proven_health passes; any
    // other caller must use characters that need no escaping.
    exchange.url = base_url_ + "/health" + (nonce.empty() ? "" : "?nonce=" + nonce);
    exchange.headers = {"Accept: application/json"};
    exchange.timeout_seconds = timeout_seconds > 0 ? timeout_seconds : HEALTH_TIMEOUT_SECONDS;
    BackendReply reply = perform_backend_exchange(exchange);
    if (reply.status >= 400) return Json::object();
    Json answer = http::parse_json_body(reply.body);
    return answer.is_object() ? answer : Json::object();
  } catch (...) {
    return Json::object();
  }
}

// Asks for no proof and leaves proven_ alone, so true only says that something at the address
// reports itself healthy.
bool BackendClient::is_healthy(double timeout_seconds) const {
  Json info = health_info(timeout_seconds);
  auto healthy = info.find("healthy");
  return healthy != info.end() && json_truthy(*healthy);
}

// Missing proof, poor health and an absent capability all give the same false, without telling
// which one failed.
bool BackendClient::supports_required_features(double timeout_seconds) const {
  std::optional<Json> proven = proven_health(timeout_seconds);
  if (!proven) return false;
  const Json& info = *proven;
  auto healthy = info.find("healthy");
  if (healthy == info.end() || !json_truthy(*healthy)) return false;
  auto capabilities = info.find("capabilities");
  if (capabilities == info.end() || !capabilities->is_array()) return false;
  for (const Json& capability : *capabilities) {
    if (capability.is_string() && capability.get_ref<const std::string&>() == REQUIRED_CAPABILITY) {
      // The proof was checked above, so the next request can skip its own health round trip. A
      // false result does not clear a flag set earlier.
      proven_ = true;
      return true;
    }
  }
  return false;
}

}  // namespace mirandel::ai
