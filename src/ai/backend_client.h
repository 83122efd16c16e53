#pragma once
// Client of the local AI service: the one place that knows its wire contract. One operation
// per feature, each an independent JSON exchange over plain HTTP on the loopback interface;
// every transport, protocol and service failure arrives as BackendClientError carrying the
// finished sentence shown to the user.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend_transport.h"
#include "core/cancel_flag.h"
#include "core/errors.h"
#include "core/json.h"

namespace mirandel::ai {

inline constexpr int DEFAULT_BACKEND_PORT = 8010;
// A service that lists this capability in its health answer is compatible with this program.
inline constexpr const char* REQUIRED_CAPABILITY = "knowledge.detailed_map";
inline constexpr double HEALTH_TIMEOUT_SECONDS = 0.4;

inline constexpr const char* BACKEND_UNREACHABLE_MESSAGE =
    "无法连接本地 AI 后端，请先启动 AI 服务（默认地址 http://127.0.0.1:8010）";
inline constexpr const char* BACKEND_NOT_LOOPBACK_MESSAGE = "AI 后端地址必须是本机地址（127.0.0.1）";
inline constexpr const char* BACKEND_SECRET_MESSAGE = "无法读取 AI 服务的共享密钥文件，请检查数据文件夹的权限";

class BackendClientError : public Error {
 public:
  using Error::Error;
};

// One course chat question, shared by the plain and the streamed exchange.
struct ChatRequest {
  std::string course_name;
  std::string message;
  std::string course_context;  // the labelled source blocks, sent unchanged
  Json history;                // array of {role, content}; null or empty sends none
  std::string request_id;      // empty sends none
};

// Receives one streamed piece of an answer; returning false stops the stream.
using ChatPieceSink = std::function<bool(const std::string& piece)>;

// Counts given by the page may arrive as numbers, numeric text, null or "". A count that is not
// a whole number in any reading fails with std::invalid_argument, which the caller reports.
class BackendClient {
 public:
  // `base_url` empty means MIRANDEL_BACKEND_URL, else http://127.0.0.1:8010; trailing "/" are
  // dropped. `timeout_seconds` is the default of every operation that names none. A base URL
  // whose host is not a loopback address is kept, but every operation refuses to use it.
  // `secret` is the one shared with the service; empty reads (or creates) the data folder's
  // when first needed. Before its first request the client has the service prove it holds the
  // secret, and sends nothing to a service that cannot.
  BackendClient(std::string base_url, double timeout_seconds, std::string secret = "");

  const std::string& base_url() const { return base_url_; }
  double timeout_seconds() const { return timeout_seconds_; }

  Json summarize_paper(const Json& paper) const;
  Json expand_paper_query(const std::string& query, const Json& max_queries = 3,
                          const std::string& output_language = "zh-CN") const;
  Json course_chat(const ChatRequest& request) const;
  // Streams the answer, handing each piece to `on_piece` as soon as its line has arrived.
  // True when the service ended the stream, false when `on_piece` or `stop` stopped it (the
  // connection is then closed at once, between pieces too). An error line of the stream raises
  // BackendClientError.
  bool course_chat_stream(const ChatRequest& request, const ChatPieceSink& on_piece,
                          const CancelFlag* stop = nullptr) const;
  Json generate_flashcard_drafts(const std::string& course_name, const Json& sources, const Json& count = 10,
                                 const std::string& request_id = "") const;
  Json get_ai_settings() const;
  Json save_ai_settings(const Json& settings) const;
  Json test_ai_settings() const;
  Json classify_knowledge(const std::string& course_name, const Json& sources) const;
  Json generate_detailed_mind_map(const std::string& course_name, const Json& sources) const;
  Json recognize_image(const std::string& image_base64, const std::string& prompt = "") const;
  Json classify_course_files(const std::string& course_name, const Json& folders, const Json& files) const;
  Json review_papers(const Json& papers, const std::string& focus = "") const;
  Json compare_papers(const Json& papers, const std::string& focus = "", const std::string& question = "") const;
  Json web_process(const std::string& course_name, const std::string& title, const std::string& text,
                   const Json& card_count = 8) const;
  Json document_process(const std::string& file_name, const std::string& text, bool enable_web_search = true,
                        double timeout_seconds = 180.0) const;
  Json create_project_blueprint(const Json& brief) const;
  Json revise_project_blueprint(const Json& blueprint, const std::string& reason) const;
  Json generate_learning_statement(const Json& brief, const Json& blueprint, const Json& papers) const;
  Json generate_project_materials(const std::string& purpose, const Json& courses, const Json& papers,
                                  const Json& flashcards_per_course = 6) const;

  // The service's health answer, or an empty object on any failure; never throws. A non-empty
  // `nonce` asks the service for the proof that it holds the secret.
  Json health_info(double timeout_seconds = HEALTH_TIMEOUT_SECONDS, const std::string& nonce = "") const;
  bool is_healthy(double timeout_seconds = HEALTH_TIMEOUT_SECONDS) const;
  // Healthy, listing REQUIRED_CAPABILITY, and proving the secret for a fresh nonce.
  bool supports_required_features(double timeout_seconds = HEALTH_TIMEOUT_SECONDS) const;

 private:
  Json post(const std::string& path, const Json& payload, double timeout_seconds = 0) const;
  Json request(const std::string& method, const std::string& path, const Json* payload, double timeout_seconds) const;
  // Throws unless the address is a loopback one whose service has proven the secret.
  void require_trusted() const;
  // The secret, read or created on first use; throws BackendClientError when it cannot be.
  std::string secret() const;
  // Health with a fresh nonce; the answer when its proof matches, else nothing.
  std::optional<Json> proven_health(double timeout_seconds) const;
  // The headers of a request to the service, the secret among them.
  std::vector<std::string> request_headers(const char* accept) const;
  // Sends `exchange`; a connection failure means the service may have changed, so the next
  // request proves it again.
  BackendReply send(const BackendExchange& exchange, const BodySink& sink, bool streaming) const;

  std::string base_url_;
  double timeout_seconds_;
  bool loopback_;
  mutable std::mutex secret_mutex_;
  mutable std::string secret_;
  mutable std::atomic<bool> proven_{false};
};

}  // namespace mirandel::ai
