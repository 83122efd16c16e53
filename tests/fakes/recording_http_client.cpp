/*
 * Logs a copy of each request, then passes it on to the inner client. The lock covers only the
 * log, so a long stream does not block other threads that send or read the log.
 */
#include "fakes/recording_http_client.h"

namespace mirandel::testing {

void RecordingHttpClient::record(const http::Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

http::Response RecordingHttpClient::send(const http::Request& request) {
  // Logged first, so a request whose sending throws is still listed.
  record(request);
  return inner_->send(request);
}

void RecordingHttpClient::stream_lines(const http::Request& request,
                                       const std::function<bool(std::string_view line)>& on_line) {
  record(request);
  inner_->stream_lines(request, on_line);
}

std::vector<http::Request> RecordingHttpClient::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> RecordingHttpClient::addresses() const {
  std::vector<std::string> out;
  for (const http::Request& request : requests()) out.push_back(http::full_url(request));
  return out;
}

}  // namespace mirandel::testing
