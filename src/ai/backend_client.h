#pragma once
// Client of the local AI service. Until the AI features are built it only knows where the
// service lives (the backend_url setting) and its request timeout.
#include <string>

namespace mirandel::ai {

class BackendClient {
 public:
  BackendClient(std::string base_url, double timeout_seconds)
      : base_url_(std::move(base_url)), timeout_seconds_(timeout_seconds) {}
  const std::string& base_url() const { return base_url_; }
  double timeout_seconds() const { return timeout_seconds_; }

 private:
  std::string base_url_;
  double timeout_seconds_;
};

}  // namespace mirandel::ai
