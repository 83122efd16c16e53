#pragma once
// One HTTP exchange with the local AI service over libcurl. The service's client needs what the
// shared HTTP client does not give: a connect time-out told apart from a silent answer, a body
// handed over byte by byte as it arrives, and a fresh connection that is closed as soon as the
// reader stops.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/http_client.h"

namespace mirandel::ai {

struct BackendExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent as given
  bool has_body = false;
  std::string body;
  // Bounds connecting and every wait for more of the answer, not the exchange as a whole.
  double timeout_seconds = 60.0;
  // Once set, the exchange ends within a tenth of a second and closes its connection, even
  // while the answer is silent. Null never stops it.
  const CancelFlag* stop = nullptr;
};

struct BackendReply {
  long status = 0;
  // The whole body; for a streamed exchange only the body of an error status (400 and above).
  std::string body;
  bool stopped = false;  // the reader or the stop flag ended the exchange before the body did
};

// Receives the body of a successful status as it arrives; returning false ends the exchange
// and closes its connection.
using BodySink = std::function<bool(std::string_view bytes)>;

// Runs the exchange on a connection of its own. Without a sink the whole body is read into the
// reply; with one, a status below 400 streams to it. An error status is a reply, not a failure.
// Failures throw http::HttpError of the kinds the shared client uses: Connection when nothing
// answered, connecting took too long or the exchange broke off; Timeout only once connected,
// when the answer went silent for longer than the time-out; TooLarge for a body past the cap.
BackendReply perform_backend_exchange(const BackendExchange& exchange, const BodySink& sink = nullptr);

}  // namespace mirandel::ai
