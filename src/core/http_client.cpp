#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "core/text.h"
#include "core/url.h"

namespace mirandel::http {

namespace {

using Clock = std::chrono::steady_clock;

// One easy handle driven through its own multi handle, so that we can wake often enough to
// enforce the per-step time-out precisely. Both keep their connections between requests.
struct Session {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

class SessionPool {
 public:
  Session take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        Session session = idle_.back();
        idle_.pop_back();
        curl_easy_reset(session.easy);
        return session;
      }
    }
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Session session{curl_multi_init(), curl_easy_init()};
    if (!session.multi || !session.easy) {
      give_back(session, false);
      throw HttpError(HttpError::Kind::Connection, "cannot create an HTTP session");
    }
    return session;
  }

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

SessionPool& pool() {
  static SessionPool* instance = new SessionPool();  // outlives threads still finishing at exit
  return *instance;
}

// Per-exchange state the callbacks share.
struct Exchange {
  CURL* easy = nullptr;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0, last_up = 0;
  bool checked_status = false;
  bool failed_status = false;
  bool stopped = false;  // the line consumer asked to end
  std::string body;      // whole body, or the error body, or the unfinished line when streaming
  const std::function<bool(std::string_view)>* on_line = nullptr;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  ex->last_activity = Clock::now();
  if (!ex->checked_status) {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    ex->failed_status = status >= 400;
    ex->checked_status = true;
  }
  ex->body.append(data, n);
  if (!ex->on_line || ex->failed_status) return n;
  size_t start = 0;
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

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  if (dlnow != ex->last_down || ulnow != ex->last_up) {
    ex->last_down = dlnow;
    ex->last_up = ulnow;
    ex->last_activity = Clock::now();
  }
  return 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

class CurlHttpClient : public HttpClient {
 public:
  Response send(const Request& request) override { return perform(request, nullptr); }

  void stream_lines(const Request& request, const std::function<bool(std::string_view)>& on_line) override {
    perform(request, &on_line);
  }

 private:
  Response perform(const Request& request, const std::function<bool(std::string_view)>* on_line) {
    Session session = pool().take();
    try {
      Response response = run(session, request, on_line);
      pool().give_back(session, true);
      return response;
    } catch (...) {
      pool().give_back(session, false);
      throw;
    }
  }

  static Response run(Session& session, const Request& request, const std::function<bool(std::string_view)>* on_line) {
    CURL* easy = session.easy;
    Exchange ex;
    ex.easy = easy;
    ex.on_line = on_line;
    std::string address = full_url(request);
    auto timeout = std::chrono::duration<double>(std::max(request.timeout_seconds, 0.001));
    long timeout_ms = static_cast<long>(std::ceil(timeout.count() * 1000.0));

    HeaderList headers;
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    headers.add("Expect:");  // no 100-continue round trip before a POST body

    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      }
    }

    curl_multi_add_handle(session.multi, easy);
    struct Detach {
      Session& s;
      ~Detach() { curl_multi_remove_handle(s.multi, s.easy); }
    } detach{session};

    bool timed_out = false;
    int running = 1;
    while (running) {
      CURLMcode step = curl_multi_perform(session.multi, &running);
      if (step != CURLM_OK) {
        throw HttpError(HttpError::Kind::Connection, std::string(curl_multi_strerror(step)) + ": " + address);
      }
      if (!running) break;
      auto idle = Clock::now() - ex.last_activity;
      if (idle >= timeout) {
        timed_out = true;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - idle).count() + 1;
      int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 100));
      curl_multi_poll(session.multi, nullptr, 0, wait_ms, nullptr);
    }
    if (timed_out) throw HttpError(HttpError::Kind::Timeout, "timed out: " + address);

    CURLcode code = CURLE_GOT_NOTHING;  // unless the transfer reports how it ended
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(session.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
    }

    Response response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (char* effective = nullptr; curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      response.url = effective;
    if (char* type = nullptr; curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
      response.content_type = type;

    if (ex.stopped) return response;
    if (code == CURLE_OPERATION_TIMEDOUT) throw HttpError(HttpError::Kind::Timeout, "timed out: " + address);
    if (code != CURLE_OK) {
      throw HttpError(HttpError::Kind::Connection, std::string(curl_easy_strerror(code)) + ": " + address);
    }
    if (response.status >= 400) {
      throw HttpError(HttpError::Kind::Status, "HTTP " + std::to_string(response.status) + ": " + address,
                      response.status, std::move(ex.body));
    }
    if (on_line) {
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
  char joiner = request.url.find('?') == std::string::npos ? '?' : '&';
  return request.url + joiner + url::form_encode(request.query);
}

Json parse_json_body(std::string_view body) {
  if (!text::is_valid_utf8(body)) throw DecodeError("the answer is not UTF-8");
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) throw DecodeError("the answer is not JSON");
  return parsed;
}

std::shared_ptr<HttpClient> default_http_client() {
  static std::shared_ptr<HttpClient> client = std::make_shared<CurlHttpClient>();
  return client;
}

}  // namespace mirandel::http
