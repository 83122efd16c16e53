#pragma once
// An HTTP client that remembers each request exactly as the code under test built it (the
// address before any server decodes it) and then sends it through the real client.
#include <memory>
#include <mutex>
#include <vector>

#include "core/http_client.h"

namespace mirandel::testing {

class RecordingHttpClient : public http::HttpClient {
 public:
  explicit RecordingHttpClient(std::shared_ptr<http::HttpClient> inner = http::default_http_client())
      : inner_(std::move(inner)) {}

  http::Response send(const http::Request& request) override;
  void stream_lines(const http::Request& request, const std::function<bool(std::string_view line)>& on_line) override;

  std::vector<http::Request> requests() const;
  // The full addresses (query included), in order.
  std::vector<std::string> addresses() const;

 private:
  void record(const http::Request& request);

  std::shared_ptr<http::HttpClient> inner_;
  mutable std::mutex mutex_;
  std::vector<http::Request> requests_;
};

}  // namespace mirandel::testing
