#pragma once
// The AI service on a free loopback port over a throw-away data folder (LOCALAPPDATA and
// HOME point into it), with a client that talks to it as the desktop program does: it carries
// the secret the data folder holds.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "backend_service/ai_service.h"
#include "backend_service/backend_server.h"
#include "core/backend_secret.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/paths.h"
#include "support/temp_dir.h"

namespace mirandel::backend_service::testing {

struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
  Json json;  // the parsed body, or null
};

class ServiceHarness {
 public:
  ServiceHarness()
      : local_("LOCALAPPDATA", temp_.path().string()),
        home_("HOME", temp_.path().string()),
        secret_(secret::load_or_create(data_directory())),
        service_(std::make_shared<AiService>(data_directory(), http::default_http_client())),
        server_(service_, secret_) {
    port_ = server_.bind(0);
    thread_ = std::thread([this] { server_.run(); });
    while (!client().Get("/health")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;
  ~ServiceHarness() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::filesystem::path data_dir() const { return data_directory(); }
  AiService& service() { return *service_; }
  const std::string& secret() const { return secret_; }

  // A client without the secret, as another local user's program would be.
  httplib::Client stranger() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return c;
  }
  httplib::Client client() const {
    httplib::Client c = stranger();
    c.set_bearer_token_auth(secret_);
    return c;
  }

  static Answer to_answer(const httplib::Result& result) {
    Answer answer;
    if (!result) return answer;
    answer.status = result->status;
    answer.content_type = result->get_header_value("Content-Type");
    answer.body = result->body;
    answer.json = Json::parse(result->body, nullptr, false);
    if (answer.json.is_discarded()) answer.json = nullptr;
    return answer;
  }

  Answer post(const std::string& path, const Json& body) const {
    return to_answer(client().Post(path.c_str(), dump_compact(body), "application/json"));
  }
  Answer put(const std::string& path, const Json& body) const {
    return to_answer(client().Put(path.c_str(), dump_compact(body), "application/json"));
  }
  Answer get(const std::string& path) const { return to_answer(client().Get(path.c_str())); }

  // Points the service at a model server.
  void configure_model(const std::string& base_url, double timeout_seconds = 20,
                       const std::string& key = "sk-test-0123456789") {
    Answer saved =
        put("/api/v1/settings/ai",
            {{"base_url", base_url}, {"model", "fake-model"}, {"api_key", key}, {"timeout_seconds", timeout_seconds}});
    if (saved.status != 200) throw std::runtime_error("configuring the model failed: " + saved.body);
  }

 private:
  mirandel::testing::TempDir temp_;
  mirandel::testing::ScopedEnv local_;
  mirandel::testing::ScopedEnv home_;
  std::string secret_;
  std::shared_ptr<AiService> service_;
  BackendServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace mirandel::backend_service::testing
