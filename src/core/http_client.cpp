/*
 * Sends HTTP requests through libcurl and gives back the answer whole or line by line, within
 * limits on time, size and where a request may go. A request borrows a session from the pool, then
 * runs one hop after another, checking each redirect before following it. During a hop libcurl's
 * callbacks record what happens in a shared Exchange; when the hop ends, its flags are read before
 * libcurl's own result code, because a deliberate abort also looks like a failed transfer there. A
 * session goes back to the pool after a normal return and is freed after an exception. The pool is
 * the one part of a client that changes between requests, and a mutex guards it, so threads can
 * share a client.
 */
#include "core/http_client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/http_client_internal.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::http {

namespace {

using Clock = std::chrono::steady_clock;

// One easy handle driven through its own multi handle, so that we can wake often enough to
// enforce the per-step time-out precisely. Both keep their connections between requests.
struct Session {
  // Plain pointers with no owner of their own: whoever calls take() must hand the session to
  // give_back() exactly once.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Lends each session to one request at a time. Copying is deleted because two pools would free the
// same handles.
class SessionPool {
 public:
  SessionPool() = default;
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;
  ~SessionPool() {
    for (Session& session : idle_) {
      curl_easy_cleanup(session.easy);
      curl_multi_cleanup(session.multi);
    }
  }

  // Hands out the session returned last, whose connections are the likeliest to be still open, or
  // makes a new one when none is idle. The number of sessions in use at once has no limit here.
  Session take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        Session session = idle_.back();
        idle_.pop_back();
        // An idle handle's options still point at the previous request's Exchange, header list and
        // body, which are gone by now. The reset clears those options but keeps live connections.
        curl_easy_reset(session.easy);
        return session;
      }
    }
    // libcurl's global set-up has to finish before the first handle is made, and several threads
    // may get here together.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Session session{curl_multi_init(), curl_easy_init()};
    if (!session.multi || !session.easy) {
      // One of the two handles may exist, so give_back frees whichever is not null.
      give_back(session, false);
      throw HttpError(HttpError::Kind::Connection, "cannot create an HTTP session");
    }
    return session;
  }

  // Keeps the session for reuse or frees it. With MAX_IDLE at 8, a ninth session returned while
  // eight are idle is freed, and its open connections close with it.
  void give_back(Session session, bool reusable) {
    if (reusable && session.multi && session.easy) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() < MAX_IDLE) {
        idle_.push_back(session);
        return;
      }
    }
    if (session.easy) curl_easy_cleanup(session.easy);
    if (session.multi) curl_multi_cleanup(session.multi);
  }

 private:
  static constexpr size_t MAX_IDLE = 8;
  std::mutex mutex_;
  std::vector<Session> idle_;
};

// Per-exchange state the callbacks share; the per-hop part is reset before every redirect.
struct Exchange {
  CURL* easy = nullptr;
  const std::function<bool(std::string_view)>* on_line = nullptr;
  size_t max_body = DEFAULT_MAX_BODY_BYTES;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0, last_up = 0;
  // Set at the first body bytes of a hop, when the status and headers are known. An answer without
  // a body never reaches on_write, so run() judges by the status libcurl reports and not by the
  // two flags below.
  bool checked_status = false;
  bool failed_status = false;
  bool redirecting = false;  // a redirect's own body, read and dropped
  bool stopped = false;      // the line consumer asked to end
  bool too_large = false;
  bool refused_address = false;
  size_t received = 0;
  std::string body;  // whole body, or the error body, or the unfinished line when streaming

  // Leaves `stopped` and `too_large` alone, as either one ends the whole request. `last_activity`
  // restarts here, so each hop gets the full per-step time.
  void start_hop() {
    last_activity = Clock::now();
    last_down = last_up = 0;
    checked_status = failed_status = redirecting = false;
    received = 0;
    body.clear();
  }
};

// A redirect: a 3xx status with a Location header (a 304 or a 300 without one is an answer).
bool is_redirect(CURL* easy, long status) {
  // Asks for the last response's ordinary headers, leaving out trailers and interim 1xx answers.
  // on_write and run() both use this test, so a body dropped as a redirect's is never returned as
  // an answer.
  curl_header* location = nullptr;
  return status >= 300 && status < 400 &&
         curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
}

const char* redirect_target(CURL* easy) {
  char* target = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK) return nullptr;
  return target;
}

// Receives each piece of body. Returning fewer bytes than were given makes libcurl abort the
// transfer, so the flag that says why has to be set before returning 0.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  ex->last_activity = Clock::now();
  if (!ex->checked_status) {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    ex->failed_status = status >= 400;
    ex->redirecting = is_redirect(ex->easy, status);
    ex->checked_status = true;
  }
  // Counted after decompression, so a small compressed answer cannot unfold without bound.
  ex->received += n;
  // When streaming, this limits the total of the hop, not the length of one line, since `received`
  // is not lowered as lines are handed on.
  if (ex->received > ex->max_body) {
    ex->too_large = true;
    return 0;
  }
  if (ex->redirecting) return n;
  ex->body.append(data, n);
  // An error answer is collected whole even when streaming, so that it can travel in the HttpError
  // instead of reaching the line consumer.
  if (!ex->on_line || ex->failed_status) return n;
  size_t start = 0;
  // Pieces end anywhere: after "ab\r\ncd" the consumer gets "ab", and "cd" stays in `body` until
  // its newline arrives. The views point into `body` and are valid just for the call.
  for (size_t nl = ex->body.find('\n'); nl != std::string::npos; nl = ex->body.find('\n', start)) {
    std::string_view line(ex->body.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl + 1;
    if (!(*ex->on_line)(line)) {
      ex->stopped = true;
      return 0;
    }
  }
  ex->body.erase(0, start);
  return n;
}

// libcurl also calls this while nothing moves, so only a changed byte count counts as activity;
// otherwise a stalled transfer would never time out. Uploads count too, which keeps a long POST
// alive.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  if (dlnow != ex->last_down || ulnow != ex->last_up) {
    ex->last_down = dlnow;
    ex->last_up = ulnow;
    ex->last_activity = Clock::now();
  }
  return 0;
}

// Copies the address bytes in network order, 4 for IPv4 and 16 for IPv6. Any other family gives
// nothing, which open_public_socket treats as a refusal.
std::optional<url::IpAddress> socket_ip(const curl_sockaddr& address) {
  url::IpAddress ip;
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.addr);
    std::memcpy(ip.bytes.data(), &v4.sin_addr, 4);
    return ip;
  }
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.addr);
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &v6.sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

uint16_t socket_port(const curl_sockaddr& address) {
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in))
    return ntohs(reinterpret_cast<const sockaddr_in&>(address.addr).sin_port);
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6))
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address.addr).sin6_port);
  return 0;
}

// For public-only requests: the address about to be connected to, whatever name led there.
curl_socket_t open_public_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    auto ip = socket_ip(*address);
    if (!ip || (url::is_non_public(*ip) && !url::is_test_endpoint(*ip, socket_port(*address)))) {
      // libcurl reports a refused socket as an ordinary connection failure; this flag lets run()
      // tell the two apart.
      ex->refused_address = true;
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype, address->protocol);
}

struct StringList {
  curl_slist* list = nullptr;
  StringList() = default;
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;
  ~StringList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so `list` must not
    // be overwritten then or its entries would leak.
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

std::string effective_port(const url::Parts& parts) {
  if (!parts.port.empty()) return parts.port;
  return parts.scheme == "https" ? "443" : "80";
}

bool same_origin(const url::Parts& a, const url::Parts& b) {
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

// An address that cannot be parsed matches nothing, so the caller drops the credentials.
bool same_origin(std::string_view a, std::string_view b) {
  auto pa = url::parse(a), pb = url::parse(b);
  return pa && pb && same_origin(*pa, *pb);
}

// Headers that carry credentials go only to the origin they were meant for.
void drop_credentials(Fields& headers) {
  std::erase_if(headers, [](const auto& header) {
    std::string name = text::to_lower_ascii(header.first);
    return name == "authorization" || name == "proxy-authorization" || name == "cookie" || name == "x-api-key";
  });
}

// Starts from a plain GET to undo what the previous hop set, as a POST may continue as a GET.
// libcurl does not copy the body, so `body` must stay unchanged until the transfer ends; its size
// is passed explicitly, so it may contain zero bytes.
void set_method(CURL* easy, const std::string& method, const std::string& body) {
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  } else if (method != "GET") {
    // This replaces just the word in the request line. With a body, the request is sent the way a
    // POST is, under the other method's name.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(std::vector<std::string> resolve = {}) : resolve_(std::move(resolve)) {}

  Response send(const Request& request) override { return perform(request, nullptr); }

  void stream_lines(const Request& request, const std::function<bool(std::string_view)>& on_line) override {
    perform(request, &on_line);
  }

 private:
  // An answer of 400 or above leaves run() as an exception, so its session is freed as well.
  // Stopping a stream early is a normal return and keeps the session.
  Response perform(const Request& request, const std::function<bool(std::string_view)>* on_line) {
    Session session = pool_.take();
    try {
      Response response = run(session, request, on_line);
      pool_.give_back(session, true);
      return response;
    } catch (...) {
      pool_.give_back(session, false);
      throw;
    }
  }

  Response run(Session& session, const Request& request, const std::function<bool(std::string_view)>* on_line) {
    CURL* easy = session.easy;
    const std::string origin = full_url(request);
    const bool public_only = request.reach == Reach::PublicOnly;
    // Checks the host as written, before anything is sent; open_public_socket later checks the
    // address that the name resolved to.
    if (public_only) {
      auto parts = url::parse_link(origin);
      if (!parts || (parts->scheme != "http" && parts->scheme != "https") ||
          !(url::is_public_host(parts->host) || url::is_test_origin(*parts)))
        throw HttpError(HttpError::Kind::Refused, "not a public address: " + origin);
    }
    Exchange ex;
    ex.easy = easy;
    ex.on_line = on_line;
    ex.max_body = request.max_body_bytes;
    auto step_timeout = std::chrono::duration<double>(std::max(request.timeout_seconds, 0.001));
    // Rounded up and at least 1 ms, because libcurl reads 0 as its own default connect time-out:
    // 0.0004 s becomes 0.001 s and then 1 ms.
    long step_ms = static_cast<long>(std::ceil(step_timeout.count() * 1000.0));
    // Set once before the loop, so all hops share the total time. A stream has no deadline and may
    // run on for as long as each step shows activity.
    std::optional<Clock::time_point> deadline;
    if (!on_line) {
      deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(std::max(request.total_seconds, 0.001)));
    }

    // libcurl keeps a pointer to this list, so it has to outlive the last hop.
    StringList resolve;
    for (const std::string& entry : resolve_) resolve.add(entry);

    // Keeps libcurl from using signals for time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed below, one checked hop at a time.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, step_ms);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    // on_progress is not called unless progress reporting is switched on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
    if (resolve.list) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.list);
    if (public_only) {
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &ex);
      // A kept connection was opened without this check, and a proxy would be the address
      // checked instead of the one reached.
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }

    std::string address = origin;
    std::string method = request.method;
    std::string body = request.body;
    Fields header_fields = request.headers;
    // `redirects` counts those already followed, so at most MAX_REDIRECTS + 1 requests are sent.
    for (int redirects = 0;; ++redirects) {
      // Rebuilt for each hop because a redirect may have removed credentials; libcurl reads the
      // list during the transfer, so it lives until the end of the pass.
      StringList headers;
      for (const auto& [name, value] : header_fields) headers.add(name + ": " + value);
      headers.add("Expect:");  // no 100-continue round trip before a POST body
      curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
      set_method(easy, method, body);
      ex.start_hop();
      CURLcode code = transfer(session, ex, address, step_timeout, deadline);

      Response response;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
      if (char* effective = nullptr;
          curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.url = effective;
      if (char* type = nullptr; curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.content_type = type;

      // The stop made libcurl report a write error, so this has to come before the checks of
      // `code`. Text after the last line handed on is dropped.
      if (ex.stopped) return response;
      if (ex.too_large) {
        throw HttpError(HttpError::Kind::TooLarge,
                        "answer larger than " + std::to_string(ex.max_body) + " bytes: " + address);
      }
      // Both conditions are needed: a name may have several addresses, and libcurl can succeed
      // with another one after the first was refused.
      if (code != CURLE_OK && ex.refused_address) {
        throw HttpError(HttpError::Kind::Refused, "resolves to a non-public address: " + address);
      }
      if (code == CURLE_OPERATION_TIMEDOUT) throw HttpError(HttpError::Kind::Timeout, "timed out: " + address);
      if (code != CURLE_OK) {
        throw HttpError(HttpError::Kind::Connection, std::string(curl_easy_strerror(code)) + ": " + address);
      }
      if (is_redirect(easy, response.status)) {
        if (redirects == MAX_REDIRECTS) throw HttpError(HttpError::Kind::Connection, "too many redirects: " + origin);
        const char* target = redirect_target(easy);
        if (!target) throw HttpError(HttpError::Kind::Refused, "unreadable redirect: " + address);
        std::string next = target;
        if (!redirect_allowed(origin, address, next, request.reach)) {
          throw HttpError(HttpError::Kind::Refused, "redirect refused: " + address + " -> " + next);
        }
        // As browsers do: 303 always, and 301/302 after a POST, continue as a GET.
        if ((response.status == 303 && method != "HEAD") ||
            ((response.status == 301 || response.status == 302) && method == "POST")) {
          // A 302 after a POST becomes a GET without a body, while 307 and 308 repeat the method
          // and body unchanged.
          method = "GET";
          body.clear();
        }
        // Has to run before `address` is overwritten. The removal lasts for the rest of the
        // request, even if a later redirect returns to the first origin.
        if (!same_origin(address, next)) drop_credentials(header_fields);
        address = std::move(next);
        continue;
      }
      if (response.status >= 400) {
        throw HttpError(HttpError::Kind::Status, "HTTP " + std::to_string(response.status) + ": " + address,
                        response.status, std::move(ex.body));
      }
      if (on_line) {
        // The stream ended without a final newline, so the rest is handed on as the last line. The
        // consumer's answer no longer matters.
        if (!ex.body.empty()) {
          std::string_view last(ex.body);
          if (last.back() == '\r') last.remove_suffix(1);
          (*on_line)(last);
        }
        return response;
      }
      response.body = std::move(ex.body);
      return response;
    }
  }

  // Runs one hop to its end, waking often enough to enforce the per-step and total limits.
  static CURLcode transfer(Session& session, Exchange& ex, const std::string& address,
                           std::chrono::duration<double> step_timeout, std::optional<Clock::time_point> deadline) {
    curl_multi_add_handle(session.multi, session.easy);
    // Takes the handle out of the multi handle on a throw too, before perform() frees the session
    // or returns it to the pool.
    struct Detach {
      Session& s;
      ~Detach() { curl_multi_remove_handle(s.multi, s.easy); }
    } detach{session};

    int running = 1;
    while (running) {
      CURLMcode step = curl_multi_perform(session.multi, &running);
      if (step != CURLM_OK) {
        throw HttpError(HttpError::Kind::Connection, std::string(curl_multi_strerror(step)) + ": " + address);
      }
      if (!running) break;
      auto now = Clock::now();
      // Measured from the last activity, so connecting and waiting for the first byte count as
      // steps too. With a deadline, the shorter of the two times applies.
      std::chrono::duration<double> left = step_timeout - (now - ex.last_activity);
      if (deadline) left = std::min<std::chrono::duration<double>>(left, *deadline - now);
      if (left.count() <= 0) throw HttpError(HttpError::Kind::Timeout, "timed out: " + address);
      // The cast cuts off fractions, so 1 is added: 50.5 ms left waits 51 ms, and 0.4 ms waits 1
      // ms instead of spinning at 0. With 2.3 s left, the wait is capped at 100 ms.
      auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
      int wait_ms = static_cast<int>(std::clamp<long long>(left_ms, 1, 100));
      curl_multi_poll(session.multi, nullptr, 0, wait_ms, nullptr);
    }

    CURLcode code = CURLE_GOT_NOTHING;  // unless the transfer reports how it ended
    int queued = 0;
    // curl_multi_perform reports only the multi handle's own errors; how the transfer ended is in
    // this queue. The result is copied out because the message does not outlive the handle's
    // removal.
    while (CURLMsg* message = curl_multi_info_read(session.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == session.easy) code = message->data.result;
    }
    return code;
  }

  // Passed to libcurl's CURLOPT_RESOLVE on each request, to fix which address a host and port lead
  // to. Not changed after construction, so it is read without a lock.
  std::vector<std::string> resolve_;
  SessionPool pool_;
};

}  // namespace

Response HttpClient::get(const std::string& url, const Fields& query, const Fields& headers, double timeout_seconds) {
  Request request;
  request.url = url;
  request.query = query;
  request.headers = headers;
  request.timeout_seconds = timeout_seconds;
  return send(request);
}

// Sets no Content-Type: unless `headers` gives one, libcurl labels the body as
// application/x-www-form-urlencoded.
Response HttpClient::post(const std::string& url, const std::string& body, const Fields& headers,
                          double timeout_seconds) {
  Request request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.headers = headers;
  request.timeout_seconds = timeout_seconds;
  return send(request);
}

std::string full_url(const Request& request) {
  if (request.query.empty()) return request.url;
  // An address that already has a query is extended: "/a?x=1" with y=2 gives "/a?x=1&y=2".
  char joiner = request.url.find('?') == std::string::npos ? '?' : '&';
  return request.url + joiner + url::form_encode(request.query);
}

Json parse_json_body(std::string_view body) {
  if (!text::is_valid_utf8(body)) throw DecodeError("the answer is not UTF-8");
  // Bounded depth: copying, printing and destroying a value recurses once per level.
  std::optional<Json> parsed = parse_json_bounded(body);
  if (!parsed) throw DecodeError("the answer is not JSON, or nests too deeply");
  // The move is written out because `*parsed` is not itself a local variable, so a plain return
  // would copy the whole tree.
  return std::move(*parsed);
}

namespace {

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

bool redirect_allowed(std::string_view origin, std::string_view from, std::string_view to, Reach reach) {
  auto target = url::parse_link(to);
  if (!target || !is_web_scheme(target->scheme)) return false;
  auto current = url::parse(from);
  if (!current || (current->scheme == "https" && target->scheme == "http")) return false;
  if (reach == Reach::PublicOnly) return url::is_public_host(target->host) || url::is_test_origin(*target);
  auto start = url::parse(origin);
  if (!start) return false;
  if (same_origin(*start, *target)) return true;
  if (target->scheme != "https") return false;
  return url::is_public_host(target->host) || target->host == start->host;
}

// Each call makes a separate client with its own idle sessions, so connections are not shared
// between them.
std::shared_ptr<HttpClient> make_curl_client(std::vector<std::string> resolve) {
  return std::make_shared<CurlHttpClient>(std::move(resolve));
}

std::shared_ptr<HttpClient> default_http_client() {
  // Never destroyed: threads still finishing at exit may hold it.
  static auto* client = new std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>());
  // Callers get their own reference to one client, and so share its kept connections.
  return *client;
}

}  // namespace mirandel::http
