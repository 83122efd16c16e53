/*
 * Drives a single libcurl transfer through a multi handle, so that the loop itself can measure
 * silence and notice a stop. Each turn lets curl work, during which on_write and on_progress
 * record activity, body bytes and reasons to abort in one Progress; the loop then compares the
 * time since the last activity with the time-out and sleeps briefly. When the transfer is over,
 * the flags in Progress are read before curl's own result, because an abort from a callback
 * reaches curl as just another error. Handles frees everything on each way out, exceptions
 * included.
 */
#include "ai/backend_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace mirandel::ai {

namespace {

using Clock = std::chrono::steady_clock;

// Far above any answer of the service; a larger one is broken, not big.
constexpr size_t MAX_WHOLE_BODY_BYTES = size_t{64} * 1024 * 1024;
constexpr size_t MAX_ERROR_BODY_BYTES = size_t{1} * 1024 * 1024;

// Shared by the loop and the two callbacks, which curl_multi_perform runs on the caller's thread,
// so it needs no lock.
struct Progress {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  const CancelFlag* stop = nullptr;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0, last_up = 0;
  bool checked_status = false;
  bool error_status = false;
  bool stopped = false;
  bool too_large = false;
  std::string body;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* progress = static_cast<Progress*>(user);
  size_t n = size * count;
  progress->last_activity = Clock::now();
  // The headers are complete before curl delivers body bytes, so the status is known at the first
  // call and decides where the whole body goes: to the sink, or into `body`.
  if (!progress->checked_status) {
    long status = 0;
    curl_easy_getinfo(progress->easy, CURLINFO_RESPONSE_CODE, &status);
    progress->error_status = status >= 400;
    progress->checked_status = true;
  }
  if (progress->sink && !progress->error_status) {
    if (!(*progress->sink)(std::string_view(data, n))) {
      progress->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  // An error body is collected even when there is a sink. A body of exactly the cap still passes;
  // bytes streamed to a sink are not counted against it.
  size_t cap = progress->error_status ? MAX_ERROR_BODY_BYTES : MAX_WHOLE_BODY_BYTES;
  if (progress->body.size() + n > cap) {
    progress->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  progress->body.append(data, n);
  return n;
}

// libcurl calls this on every turn of the transfer loop, data or not, so a stop is seen while
// the answer is silent, not only when its next bytes arrive.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* progress = static_cast<Progress*>(user);
  if (progress->stop && progress->stop->is_set()) {
    progress->stopped = true;
    return 1;
  }
  // Bytes sent count as activity too, so a long upload is not mistaken for a silent answer.
  if (down != progress->last_down || up != progress->last_up) {
    progress->last_down = down;
    progress->last_up = up;
    progress->last_activity = Clock::now();
  }
  return 0;
}

struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Handles() {
    // Global set-up must run once, before the first handle of any thread.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    easy = curl_easy_init();
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  // Cleaning up the handles closes the connection: nothing is kept for a later exchange.
  ~Handles() {
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because curl keeps a pointer to it instead of a copy.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

bool connected(CURL* easy) {
  curl_off_t connect_time = 0;
  return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0;
}

[[noreturn]] void fail_waiting(CURL* easy, const std::string& url) {
  if (!connected(easy)) throw http::HttpError(http::HttpError::Kind::Connection, "connect timed out: " + url);
  throw http::HttpError(http::HttpError::Kind::Timeout, "answer timed out: " + url);
}

}  // namespace

BackendReply perform_backend_exchange(const BackendExchange& exchange, const BodySink& sink) {
  Handles handles;
  if (!handles.multi || !handles.easy) {
    throw http::HttpError(http::HttpError::Kind::Connection, "cannot create an HTTP session");
  }
  CURL* easy = handles.easy;
  for (const std::string& header : exchange.headers) {
    if (curl_slist* next = curl_slist_append(handles.headers, header.c_str())) handles.headers = next;
  }
  // No 100-continue round trip before a body.
  if (curl_slist* next = curl_slist_append(handles.headers, "Expect:")) handles.headers = next;

  Progress progress;
  progress.easy = easy;
  progress.sink = sink ? &sink : nullptr;
  progress.stop = exchange.stop;

  // At least one millisecond, rounded up (0.0015 s becomes 2 ms): a connect time-out of 0 would
  // make curl use its own default.
  auto step = std::chrono::duration<double>(std::max(exchange.timeout_seconds, 0.001));
  long step_ms = static_cast<long>(std::ceil(step.count() * 1000.0));

  curl_easy_setopt(easy, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The service is on this machine: a proxy from the environment must not stand in between.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, step_ms);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);
  if (exchange.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (exchange.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }
  if (exchange.has_body) {
    // curl does not copy the body, so `exchange` must outlive the transfer. The explicit size
    // keeps a body with zero bytes in it whole.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body.data());
  }

  curl_multi_add_handle(handles.multi, easy);
  progress.last_activity = Clock::now();
  int running = 1;
  while (running) {
    CURLMcode code = curl_multi_perform(handles.multi, &running);
    if (code != CURLM_OK) {
      throw http::HttpError(http::HttpError::Kind::Connection,
                            std::string(curl_multi_strerror(code)) + ": " + exchange.url);
    }
    if (!running) break;
    std::chrono::duration<double> left = step - (Clock::now() - progress.last_activity);
    if (left.count() <= 0) fail_waiting(easy, exchange.url);
    // The cast rounds down, so 0.4 ms left becomes 0 + 1 = 1 ms and the loop does not spin. The
    // upper bound of 100 ms is what lets on_progress see the stop flag in time during silence.
    auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    curl_multi_poll(handles.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left_ms, 1, 100)), nullptr);
  }

  // Stands as a failure unless curl reports the transfer as done.
  CURLcode result = CURLE_GOT_NOTHING;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(handles.multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }

  BackendReply reply;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  // Comes before the checks of `result`, which holds an error after a stop. The status is still 0
  // if the stop came before any answer.
  if (progress.stopped) {
    reply.stopped = true;
    return reply;
  }
  if (progress.too_large) {
    throw http::HttpError(http::HttpError::Kind::TooLarge, "answer too large: " + exchange.url);
  }
  // curl's own connect time-out ends up here; fail_waiting sorts it by whether a connection was
  // made.
  if (result == CURLE_OPERATION_TIMEDOUT) fail_waiting(easy, exchange.url);
  if (result != CURLE_OK) {
    throw http::HttpError(http::HttpError::Kind::Connection,
                          std::string(curl_easy_strerror(result)) + ": " + exchange.url);
  }
  reply.body = std::move(progress.body);
  return reply;
}

}  // namespace mirandel::ai
