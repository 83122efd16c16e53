/*
 * Serves the AI service over HTTP on the loopback address. The constructor wires everything up: a
 * pre-routing check sees each request first and may answer it on the spot, then routing leads to
 * the health answer or to one shared handler that parses the body and calls AiService. Failures
 * leave in the same envelope shape as successes. bind() must come before run(), because it sets
 * the port that the Host check compares against; run() then blocks until stop().
 */
#include "backend_service/backend_server.h"

#include <httplib.h>

#include <cstdlib>
#include <string>

#include "backend_service/envelope.h"
#include "core/backend_secret.h"
#include "core/http_server.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::backend_service {

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
// Requests whose headers have arrived; chat streams hold one each while they answer.
constexpr size_t SERVER_THREADS = 8;

// Sets status and body together; the non-empty body also keeps the error handler below from
// replacing the answer.
void answer(httplib::Response& res, int status, const Json& envelope) {
  res.status = status;
  res.set_content(dump_compact(envelope), "application/json; charset=utf-8");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
  answer(res, status, error_envelope(message));
}

// Drops parameters and case, so "Application/JSON; charset=utf-8" compares as "application/json".
// A missing header gives "".
std::string media_type(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  size_t semicolon = type.find(';');
  return text::to_lower_ascii(text::trim(semicolon == std::string::npos ? type : type.substr(0, semicolon)));
}

const char* status_message(int status) {
  switch (status) {
    case 400:
      return "请求格式不正确";
    case 401:
      return "请求未获授权";
    case 404:
      return "未知的接口";
    case 405:
      return "该接口不支持这种请求方法";
    case 413:
      return "请求内容过大";
    default:
      return "AI 服务处理请求时出错";
  }
}

}  // namespace

int port_from_environment() {
  const char* raw = std::getenv("MIRANDEL_BACKEND_PORT");
  std::string value = raw ? text::trim(raw) : "";
  if (value.empty()) return DEFAULT_PORT;
  // Five digits at most keep std::stoi from overflowing: "99999" gets through here and fails the
  // range test below, while "+80" and "008010" are refused here.
  if (value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
  int port = std::stoi(value);
  return port >= 1 && port <= 65535 ? port : -1;
}

BackendServer::BackendServer(std::shared_ptr<AiService> service, std::string secret)
    : service_(std::move(service)),
      secret_(std::move(secret)),
      server_(std::make_unique<http::GuardedServer>(SERVER_THREADS)) {
  server_->set_payload_max_length(MAX_BODY_BYTES);
  // The order matters: origin of the request, then the secret, then the body type, so a caller
  // without the secret learns nothing about the later checks. port_ is read when a request
  // arrives, since bind() sets it after this constructor.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    // Exactly one Host header, port included: when serving on 8010, "localhost:8010" passes and a
    // bare "localhost" does not.
    bool host_ok =
        req.get_header_value_count("Host") == 1 &&
        (host == std::string(LOOPBACK) + ":" + std::to_string(port_) || host == "localhost:" + std::to_string(port_));
    // The program never sends Origin; a web page in a browser always does.
    if (!host_ok || req.has_header("Origin")) {
      refuse(res, 403, "只接受本机程序的请求");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Another local user can reach the port too; only a holder of the shared secret may ask.
    if (req.path != "/health") {
      std::string authorization = req.get_header_value("Authorization");
      constexpr std::string_view BEARER = "Bearer ";
      // The && chain keeps substr behind starts_with, so the prefix is known to be there before it
      // is cut off. "Bearer " must match in case and with its one blank.
      bool authorized = req.get_header_value_count("Authorization") == 1 && authorization.starts_with(BEARER) &&
                        secret::matches(secret_, std::string_view(authorization).substr(BEARER.size()));
      if (!authorized) {
        refuse(res, 401, status_message(401));
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if ((req.method == "POST" || req.method == "PUT") && media_type(req) != "application/json") {
      refuse(res, 415, "请求内容必须是 application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Loopback answers gain nothing from compression.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Statuses the library sets itself (unknown path, body over the limit) still carry an envelope.
  httplib::Server::HandlerWithResponse on_error = [](const httplib::Request&, httplib::Response& res) {
    // The library also calls this for error statuses set by the code here; a body already written
    // holds the more exact message and is kept.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(dump_compact(error_envelope(status_message(res.status))), "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  };
  server_->set_error_handler(on_error);
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    refuse(res, 500, "AI 服务处理请求时出错");
  });

  // A nonce asks the service to prove it holds the secret, so the program never talks to a
  // stranger that took the port first.
  server_->Get("/health", [this](const httplib::Request& req, httplib::Response& res) {
    Json health = service_->health();
    std::string nonce = req.get_param_value("nonce");
    // A missing or malformed nonce still gets the health answer, just without "proof". The secret
    // itself is not sent, only an HMAC keyed with it.
    if (health.is_object() && secret::is_lower_hex(nonce, secret::NONCE_CHARS)) {
      health["proof"] = secret::hmac_sha256_hex(secret_, nonce);
    }
    answer(res, 200, health);
  });

  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // The path is checked before the body is parsed, so an unknown path answers 404 whatever it
    // carries.
    if (!AiService::knows(req.method, req.path)) return refuse(res, 404, "未知的接口");
    Json request = Json::object();
    if (req.method != "GET") {
      std::optional<Json> parsed = parse_json_bounded(req.body, MAX_BODY_DEPTH);
      if (!parsed) return refuse(res, 400, "请求内容不是有效的 JSON，或嵌套过深");
      if (!parsed->is_object()) return refuse(res, 400, "请求内容必须是 JSON 对象");
      // `parsed` is not used again, so the body, which may be large, is moved and not copied. GET
      // keeps the empty object from above.
      request = std::move(*parsed);
    }
    if (req.path == "/api/v1/chat/stream") {
      try {
        // Input errors answer as a plain envelope before the stream opens.
        if (text::trim(text_at(request, "message")).empty()) throw ServiceError(400, "请输入问题");
      } catch (const ServiceError& error) {
        return refuse(res, error.status(), error.what());
      }
      // The provider runs after this handler has returned, so it must own the request.
      // std::function may copy its target; the shared pointer lets all copies use one Json.
      auto shared = std::make_shared<Json>(std::move(request));
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider("text/event-stream", [this, shared](size_t, httplib::DataSink& sink) {
        // The callback hands back the result of sink.write, which is false once the client can no
        // longer be written to.
        service_->chat_stream(*shared,
                              [&sink](const std::string& event) { return sink.write(event.data(), event.size()); });
        // Ends the chunked body; without it the library would call the provider again for more.
        sink.done();
        return true;
      });
      return;
    }
    try {
      answer(res, 200, service_->handle(req.method, req.path, request));
    } catch (const ServiceError& error) {
      Json envelope = error_envelope(error.what(), error.retryable());
      answer(res, error.status(), envelope);
    } catch (const IoError& error) {
      // Storage and unexpected errors put their details in the log and a fixed sentence in the
      // answer; only a ServiceError's own message reaches the user.
      log::error("AI service storage failure: " + log::field(error.what(), 500));
      refuse(res, 500, "AI 配置无法保存到本机，请检查数据文件夹的权限和剩余空间");
    } catch (const std::exception& error) {
      log::error("AI service request failed: " + log::field(error.what(), 500));
      refuse(res, 500, "AI 服务处理请求时出错");
    }
  };
  // httplib takes the first pattern that matches in order of registration, so "/health" must stay
  // registered ahead of this catch-all.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", [](const httplib::Request&, httplib::Response& res) { refuse(res, 405, status_message(405)); });
  server_->Patch(".*", [](const httplib::Request&, httplib::Response& res) { refuse(res, 405, status_message(405)); });
}

BackendServer::~BackendServer() { stop(); }

int BackendServer::bind(int port) {
  // Port 0 lets the system choose. Either way port_ ends up as the real port or -1, and the Host
  // check relies on it.
  port_ = port == 0 ? server_->bind_to_any_port(LOOPBACK) : (server_->bind_to_port(LOOPBACK, port) ? port : -1);
  return port_;
}

void BackendServer::run() { server_->run(); }

void BackendServer::stop() {
  // Does nothing when the server is not running, so the destructor can follow an earlier stop().
  if (server_->is_running()) server_->stop();
}

}  // namespace mirandel::backend_service
