#pragma once
// HTTP for every outside service: a small interface so that tests can stand in for the
// network, and the libcurl implementation the program uses.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace mirandel::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Where a request may lead: checked on every redirect (and, for PublicOnly, on the request's
// own address and on every address connected to).
enum class Reach {
  // A configured service at the request's own address (its origin). A redirect may stay on
  // the origin (same scheme, host and port) or go over HTTPS to a public host; never from
  // HTTPS down to HTTP, and to a loopback, private or local host only when it is the origin's
  // own host.
  Service,
  // Addresses taken from documents and web pages: HTTP or HTTPS to public hosts only, never
  // from HTTPS down to HTTP, and every address actually connected to must be public too, so a
  // public name that resolves to a private address is refused. Such requests open their own
  // connections and bypass any proxy, so that the address checked is the one reached.
  PublicOnly,
};

inline constexpr int MAX_REDIRECTS = 10;
inline constexpr size_t DEFAULT_MAX_BODY_BYTES = size_t{32} * 1024 * 1024;
inline constexpr double DEFAULT_TOTAL_SECONDS = 60.0;

struct Request {
  std::string method = "GET";
  std::string url;
  Fields query;    // appended form-encoded ("a=1&b=x+y"), in this order
  Fields headers;  // sent as given; nothing else but what the transport itself needs
  std::string body;
  // Bounds each blocking step (connecting, then every wait for more of the answer), not
  // the request as a whole.
  double timeout_seconds = 10.0;
  // Bounds the whole exchange, redirects included, however steadily the answer trickles in.
  // `stream_lines` leaves it aside: a stream lasts as long as it keeps sending.
  double total_seconds = DEFAULT_TOTAL_SECONDS;
  // The most body bytes taken (counted after decompression); more fails with Kind::TooLarge.
  size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
  Reach reach = Reach::Service;
};

struct Response {
  long status = 0;
  std::string url;  // the address that answered, after redirects
  std::string content_type;
  std::string body;
};

class HttpError : public Error {
 public:
  // Refused: a redirect or an address the request's Reach does not allow.
  // TooLarge: the body went past the request's max_body_bytes.
  enum class Kind { Connection, Timeout, Status, Refused, TooLarge };
  HttpError(Kind kind, const std::string& message, long status = 0, std::string body = "")
      : Error(message), kind_(kind), status_(status), body_(std::move(body)) {}
  Kind kind() const { return kind_; }
  long status() const { return status_; }            // set for Kind::Status
  const std::string& body() const { return body_; }  // the error answer's body, for Kind::Status

 private:
  Kind kind_;
  long status_;
  std::string body_;
};

// An answer that is not UTF-8 JSON.
class DecodeError : public Error {
 public:
  using Error::Error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends the request, following up to MAX_REDIRECTS redirects that its Reach allows, and
  // reads the whole body. Throws HttpError for a connection failure, a time-out (a silent step
  // or the total limit), a refused redirect or address, a body over the cap or a final status
  // of 400 or above.
  virtual Response send(const Request& request) = 0;

  // Sends the request and hands the body to `on_line` one line at a time (without its line
  // break) as it arrives; a final line without a break is handed over too. Returning false
  // from `on_line` ends the exchange early without an error. Failures as for `send`, except
  // that there is no total time limit; the status is known before the first line.
  virtual void stream_lines(const Request& request, const std::function<bool(std::string_view line)>& on_line) = 0;

  Response get(const std::string& url, const Fields& query = {}, const Fields& headers = {},
               double timeout_seconds = 10.0);
  Response post(const std::string& url, const std::string& body, const Fields& headers = {},
                double timeout_seconds = 10.0);
};

// The request's address with its query appended.
std::string full_url(const Request& request);

// Parses a body as JSON after checking it is UTF-8; DecodeError otherwise, and for JSON
// nested deeper than MAX_JSON_DEPTH.
Json parse_json_body(std::string_view body);

// The process-wide libcurl client. Connections are kept open between requests and reused.
std::shared_ptr<HttpClient> default_http_client();

}  // namespace mirandel::http
