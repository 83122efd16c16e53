#pragma once
// One HTTP exchange with the local AI service over libcurl. The service's client needs what the
// shared HTTP client does not give: a connect time-out told apart from a silent answer, a body
// handed over byte by byte as it arrives, and a fresh connection that is closed as soon as the
// reader stops.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirandel::ai {

struct BackendExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent as given
  bool has_body = false;
  std::string body;
  // Bounds connecting and every wait for more of the answer, not the exchange as a whole.
  double timeout_seconds = 60.0;
};

struct BackendReply {
  long status = 0;
  // The whole body; for a streamed exchange only the body of an error status (400 and above).
  std::string body;
  bool stopped = false;  // the reader asked to end before the body did
};

class BackendTransportError : public std::runtime_error {
 public:
  // Connect: nothing answered, or connecting took too long. Timeout: connected, then the answer
  // went silent for longer than the time-out. Receive: the exchange broke off after connecting.
  enum class Kind { Connect, Timeout, Receive };
  BackendTransportError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Receives the body of a successful status as it arrives; returning false ends the exchange
// and closes its connection.
using BodySink = std::function<bool(std::string_view bytes)>;

// Runs the exchange on a connection of its own. Without a sink the whole body is read into the
// reply; with one, a status below 400 streams to it. Throws BackendTransportError.
BackendReply perform_backend_exchange(const BackendExchange& exchange, const BodySink& sink = nullptr);

}  // namespace mirandel::ai
