/*
 * Gets a paper's readable text by trying addresses in turn, and manages the sign-in windows and
 * files that help when none works. A fetch answers from its cache if it can, asks Unpaywall for an
 * open PDF when there is a DOI, then tries that PDF and the publisher's address until one gives
 * enough text. PDFs are downloaded and parsed in isolation, while other pages load in the reader
 * window, where a script extracts the text. Fetches and sign-ins share that window under one lock,
 * and an active sign-in turns new uncached fetches away. Expected failures come back as JSON
 * answers with a code or message.
 */
#include "api/fulltext_service.h"

#include <chrono>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "api/answers.h"
#include "content/isolated_parser.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "search/paper_urls.h"

namespace mirandel::api {

// Noise nodes are removed from the live page first, so a "sign in" link in a navigation bar does
// not make an article look like a login page. The state is judged from the title and the first
// 12000 characters, and verification wins when both word lists match. The text comes from the
// matching container with the longest text, or from the body when that has 300 characters or
// fewer. Later runs work on the page as earlier runs left it, plus whatever it has added since.
const char* const READER_EXTRACT_SCRIPT = R"JS((() => {
  const title = document.title || "";
  const noise = ["nav", "header", "footer", "aside", "script", "style", "noscript", "iframe", "form", ".nav",
    ".navbar", ".footer", ".header", ".sidebar", ".related", ".share", ".advertisement", ".cookie", ".popup",
    '[role="navigation"]', '[role="banner"]', '[role="contentinfo"]', '[aria-hidden="true"]'];
  document.querySelectorAll(noise.join(",")).forEach((node) => node.remove());
  const body = document.body;
  const pageText = body ? body.innerText || "" : "";
  const signal = (title + "\n" + pageText).slice(0, 12000).toLowerCase();
  const verification = ["just a moment", "checking your browser", "verify you are human", "captcha", "access denied",
    "安全验证", "人机验证", "验证码", "访问被拒"].some((word) => signal.includes(word));
  const login = ["sign in", "log in", "institutional access", "please log in", "登录后阅读", "机构访问", "需要登录"]
    .some((word) => signal.includes(word));
  const containers = ["article", '[role="main"]', '[class*="article"]', '[class*="Article"]', "main",
    '[class*="content"]', '[class*="Content"]', '[id*="article"]', '[id*="content"]'];
  let container = null;
  let longest = -1;
  document.querySelectorAll(containers.join(",")).forEach((node) => {
    const length = (node.innerText || "").length;
    if (length > longest) {
      longest = length;
      container = node;
    }
  });
  if (!container || longest <= 300) container = body;
  const raw = container ? container.innerText || "" : "";
  const text = raw.replace(/\r/g, "").split("\n").map((line) => line.trim()).filter((line) => line.length > 0)
    .join("\n").replace(/\n{3,}/g, "\n\n").trim().slice(0, 60000);
  return {title, text, page_state: verification ? "verification" : login ? "login" : "content"};
})())JS";

namespace {

constexpr double FULLTEXT_CACHE_SECONDS = 900;
constexpr size_t FULLTEXT_CACHE_ENTRIES = 12;
constexpr double OA_CACHE_SECONDS = 3600;
constexpr size_t OA_CACHE_ENTRIES = 128;
constexpr double OA_LOOKUP_SECONDS = 8;
constexpr double PDF_DOWNLOAD_SECONDS = 20;
// 25 MiB, as 25 * 1024 * 1024.
constexpr size_t MAX_PDF_BYTES = 26214400;
constexpr size_t MAX_PDF_PAGES = 80;
// Limits the text of both routes. For a PDF it is applied to the parser and again after joining,
// because the blank lines put between pages add to the length.
constexpr size_t TEXT_BUDGET = 50000;
// Shorter text counts as no full text: a PDF is dropped for the next candidate, and a page is read
// again until the runs are used up.
constexpr size_t MIN_USEFUL_CHARACTERS = 80;
// Five runs have four pauses between them, so with the default 0.8 s pause a page gets 3.2 s to
// fill in, besides the time the runs take.
constexpr int SCRIPT_RUNS = 5;
// A run of the extraction script walks the whole page; a page that takes longer is stuck.
constexpr double SCRIPT_SECONDS = 10;

constexpr const char* LOGIN_TITLE = "Mirandel · 内置浏览器 · 登录";
constexpr const char* NOT_READY = "内置阅读器尚未准备完成";

// `can_login` follows from the code alone, so a new code that a sign-in could cure must be added
// to the test below. `can_open_external` is turned off for an address that was itself refused.
Json failure_result(const std::string& code, const std::string& message, bool retryable,
                    bool can_open_external = true) {
  Json result = Json::object();
  result["ok"] = false;
  result["code"] = code;
  result["message"] = message;
  result["retryable"] = retryable;
  result["can_login"] = code == "LOGIN_REQUIRED" || code == "VERIFICATION_REQUIRED";
  result["can_open_external"] = can_open_external;
  return result;
}

// The failure that ends a whole fetch carries what was tried.
Json with_attempts(Json result, const Json& attempts, const std::string& oa_url) {
  result["attempts"] = attempts;
  result["oa_url"] = oa_url;
  result["abstract_available"] = true;
  return result;
}

// An empty `pdf_url` means there is no PDF to try, which can go with `is_oa` being true. `ok`
// tells a failed lookup from a paper that is not open.
Json oa_status(bool ok, bool is_oa, const std::string& pdf_url) {
  Json result = Json::object();
  result["ok"] = ok;
  result["is_oa"] = is_oa;
  result["pdf_url"] = pdf_url;
  return result;
}

// A record's field without copying it; null when absent.
const Json& member(const Json& record, const char* key) {
  // The shared null gives absent fields something lasting to refer to, so calls can be nested
  // without checks. Otherwise the reference points into `record` and must not outlive it.
  static const Json none;
  if (!record.is_object()) return none;
  auto found = record.find(key);
  return found == record.end() ? none : *found;
}

// A field that is absent, null or not a string gives an empty string, so callers need only one
// test.
std::string text_of(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool path_ends_in_pdf(const std::string& address) {
  std::optional<url::Parts> parts = url::parse(address);
  // The size test comes first because `size() - 4` would wrap around for a shorter path.
  if (!parts || parts->path.size() < 4) return false;
  return text::to_lower_ascii(parts->path.substr(parts->path.size() - 4)) == ".pdf";
}

// Returns a copy, so the caller holds nothing inside the cache once the lock is released. An entry
// created at 100 with a ttl of 900 is a hit at 999 and a miss at 1000. An expired entry is only
// passed over here; trimming happens in `store`.
std::optional<Json> cached(std::mutex& lock, const TimedCache& cache, const std::string& key, double now, double ttl) {
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& [entry_key, entry] : cache) {
    if (entry_key == key && now - entry.first < ttl) return entry.second;
  }
  return std::nullopt;
}

// Replacing an existing entry in place keeps each key unique, which `cached` relies on when it
// returns the first fresh match. `replaced` also keeps the value, already moved from, from being
// added a second time.
void store(std::mutex& lock, TimedCache& cache, const std::string& key, double created, Json value, double ttl,
           size_t max_entries) {
  std::lock_guard<std::mutex> guard(lock);
  bool replaced = false;
  for (auto& [entry_key, entry] : cache) {
    if (entry_key == key) {
      entry = {created, std::move(value)};
      replaced = true;
      break;
    }
  }
  if (!replaced) cache.push_back({key, {created, std::move(value)}});
  trim_timed_cache(cache, created, ttl, max_entries);
}

const std::vector<FileFilter>& paper_file_filters() {
  static const std::vector<FileFilter> filters = {
      {"论文原文 (*.pdf;*.html;*.txt)", {"*.pdf", "*.html", "*.txt"}},
      {"PDF (*.pdf)", {"*.pdf"}},
      // "*" rather than "*.*": on Linux a file name need not contain a dot.
      {"所有文件 (*.*)", {"*"}},
  };
  return filters;
}

// The pointer leads into `list`, so it is good only while the document is held and unchanged. The
// first match wins, and a list that is not an array gives null.
const Json* find_by_id(const Json& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (const Json& item : list) {
    if (item.is_object() && json_text(member(item, "id")) == id) return &item;
  }
  return nullptr;
}

// Whether the saved paper exists, and the course its file goes to: the paper's own, else the
// project's first (empty when the project has none).
struct PaperPlace {
  // Holds plain copies, so it can leave the `with_document` callback that looked it up.
  bool found = false;
  std::string course_id;
};

// `found` can be true with an empty `course_id`, when the paper names no course and the project
// has none. Callers must test `found`, not the course.
PaperPlace find_paper(const Json& doc, const std::string& project_id, const std::string& paper_id) {
  PaperPlace place;
  const Json* project = find_by_id(doc, project_id);
  if (!project) return place;
  const Json* paper = find_by_id(member(*project, "papers"), paper_id);
  if (!paper) return place;
  place.found = true;
  place.course_id = json_text(member(*paper, "course_id"));
  const Json& courses = member(*project, "courses");
  if (place.course_id.empty() && courses.is_array() && !courses.empty()) {
    place.course_id = json_text(member(courses[0], "id"));
  }
  return place;
}

// The id and managed copy of the course's last file copied from `original`.
std::optional<std::pair<std::string, std::string>> imported_file(const Json& doc, const std::string& project_id,
                                                                 const std::string& course_id,
                                                                 const std::string& original) {
  const Json* project = find_by_id(doc, project_id);
  const Json* course = project ? find_by_id(member(*project, "courses"), course_id) : nullptr;
  if (!course) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> found;
  const Json& files = member(*course, "files");
  if (!files.is_array()) return std::nullopt;
  // The loop runs to the end without a break, so when the same original is listed twice the later
  // entry replaces the earlier.
  for (const Json& file : files) {
    if (json_text(member(file, "original_path")) == original) {
      found = {json_text(member(file, "id")), json_text(member(file, "path"))};
    }
  }
  return found;
}

// A steady clock keeps cache ages right when the system time is changed.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

FulltextService::FulltextService(std::shared_ptr<http::HttpClient> http, std::shared_ptr<DockedBrowser> docked,
                                 std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window,
                                 Options options)
    : http_(std::move(http)),
      docked_(std::move(docked)),
      envelope_(std::move(envelope)),
      main_window_(std::move(main_window)),
      options_(std::move(options)) {
  if (!options_.clock) options_.clock = monotonic_seconds;
  // A sign-in held in the panel ends with the panel, however it was closed.
  if (docked_) {
    // The listener holds only a weak pointer and does not touch the service, so a close reported
    // after the service is gone finds nothing and returns.
    docked_->on_closed([weak = std::weak_ptr<SignIn>(sign_in_)] {
      std::shared_ptr<SignIn> sign_in = weak.lock();
      if (!sign_in) return;
      std::lock_guard<std::mutex> lock(sign_in->mutex);
      // Only a sign-in recorded as docked ends here. One held in the reader window goes on, and so
      // does one still being opened, whose window is None until `dock_for_login` returns.
      if (sign_in->window != LoginWindow::Docked) return;
      sign_in->active = false;
      sign_in->window = LoginWindow::None;
    });
  }
}

// The load listener is set before the window is published, so no fetch can navigate a window whose
// loads go unreported. The listener captures the service itself, which must therefore outlive the
// window's load reports.
void FulltextService::attach_reader_window(std::shared_ptr<ReaderWindow> window) {
  if (window) {
    window->on_page_loaded([this] {
      std::lock_guard<std::mutex> lock(loaded_mutex_);
      reader_loaded_ = true;
      loaded_changed_.notify_all();
    });
  }
  std::lock_guard<std::mutex> lock(window_mutex_);
  reader_window_ = std::move(window);
}

// The returned pointer shares ownership, so a fetch keeps its window alive even if another one is
// attached meanwhile.
std::shared_ptr<ReaderWindow> FulltextService::reader() const {
  std::lock_guard<std::mutex> lock(window_mutex_);
  return reader_window_;
}

double FulltextService::now() const { return options_.clock(); }

// Must run before each navigation that will be waited for. Without it the flag left by the
// previous page would end the wait at once; run after `load_url`, it could wipe out the report of
// a fast load.
void FulltextService::clear_loaded() {
  std::lock_guard<std::mutex> lock(loaded_mutex_);
  reader_loaded_ = false;
}

// Waiting on the flag rather than on the notification alone catches a load that finished before
// the wait began, and ignores spurious wake-ups. False means the time ran out.
bool FulltextService::wait_loaded(double seconds) {
  std::unique_lock<std::mutex> lock(loaded_mutex_);
  return loaded_changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return reader_loaded_; });
}

Json FulltextService::fetch_paper_fulltext(const std::string& url_value, const std::string& doi_value) {
  const std::string address = text::trim(url_value);
  // Passing either test is enough here, so code that needs the stricter full-text rule must test
  // again, as `fetch_open_pdf` does.
  if (!search::is_safe_paper_url(address) && !search::is_safe_fulltext_url(address)) {
    return failure_result("UNSUPPORTED", "论文链接无效或不受支持", false, false);
  }
  // A DOI takes precedence over the address, so two links to one paper share an entry, and case
  // folding makes "10.1000/ABC" and "10.1000/abc" the same key.
  const std::string key = text::casefold(text::trim(doi_value.empty() ? address : doi_value));
  // Looked up before the reader and sign-in checks, so a paper read lately is still answered while
  // a sign-in is open.
  if (auto hit = cached(fulltext_cache_lock_, fulltext_cache_, key, now(), FULLTEXT_CACHE_SECONDS)) return *hit;

  std::shared_ptr<ReaderWindow> window = reader();
  if (!window) return failure_result("READER_NOT_READY", NOT_READY, true);
  {
    // Held just for the test, so the panel's close listener never waits for the network work that
    // follows.
    std::lock_guard<std::mutex> lock(sign_in_->mutex);
    if (sign_in_->active) return failure_result("LOGIN_REQUIRED", "请先完成当前登录，再重新加载论文", true);
  }

  std::vector<Candidate> candidates;
  std::string oa_url;
  const std::string doi = text::trim(doi_value);
  if (!doi.empty()) {
    // The lookup runs before the reader lock is taken, so a slow answer does not hold up others
    // who need the window.
    oa_url = text::trim(text_of(check_oa_status(doi), "pdf_url"));
    // This address comes from the lookup's answer, not from the checked argument, so it needs its
    // own test.
    if (search::is_safe_fulltext_url(oa_url)) candidates.push_back({oa_url, "open_access"});
  }
  candidates.push_back({address, "publisher"});

  std::lock_guard<std::recursive_mutex> reader_guard(reader_lock_);
  Json attempts = Json::array();
  std::set<std::string> tried;
  for (const Candidate& candidate : candidates) {
    // When the open-access address equals the publisher's, the second candidate is skipped rather
    // than fetched again.
    if (!tried.insert(candidate.url).second) continue;
    bool yielded = true;
    Json result = try_candidate(*window, candidate, yielded);
    if (!yielded) continue;
    if (result.value("ok", false)) {
      // Only successes are stored, so a failed fetch is tried afresh on the next call, for
      // instance after a sign-in.
      result["source"] = candidate.kind;
      if (!oa_url.empty()) result["oa_url"] = oa_url;
      store(fulltext_cache_lock_, fulltext_cache_, key, now(), result, FULLTEXT_CACHE_SECONDS, FULLTEXT_CACHE_ENTRIES);
      return result;
    }
    std::string code = text_of(result, "code");
    Json attempt = Json::object();
    attempt["url"] = candidate.url;
    attempt["code"] = code.empty() ? "NO_FULLTEXT" : code;
    attempts.push_back(std::move(attempt));
    // Returned at once so that `can_login` reaches the caller. Other failures, such as TIMEOUT,
    // are seen only in `attempts`, under the general NO_FULLTEXT below.
    if (candidate.kind == "publisher" && (code == "LOGIN_REQUIRED" || code == "VERIFICATION_REQUIRED")) {
      return with_attempts(std::move(result), attempts, oa_url);
    }
  }
  return with_attempts(
      failure_result("NO_FULLTEXT", "该论文暂时没有可提取的全文，可能需要登录、验证，或出版商未提供 HTML/PDF 正文",
                     true),
      attempts, oa_url);
}

// One candidate's outcome; `yielded` is false when an open PDF gave nothing usable, which
// counts as no attempt at all.
Json FulltextService::try_candidate(ReaderWindow& window, const Candidate& candidate, bool& yielded) {
  try {
    // A publisher address ending in .pdf is downloaded as well, not loaded in the reader. If it
    // gives nothing it is left out of `attempts`, which can then be empty in the final answer.
    if (candidate.kind == "open_access" || path_ends_in_pdf(candidate.url)) {
      std::optional<Json> pdf = fetch_open_pdf(candidate.url);
      yielded = pdf.has_value();
      return pdf ? std::move(*pdf) : Json();
    }
    return read_in_reader(window, candidate.url);
  } catch (const std::exception& error) {
    // `yielded` is still true when the reader throws, so the error is recorded as an attempt and
    // the loop goes on.
    std::string message = error.what();
    log::warning("full text: reading " + log::field(candidate.url) + " failed: " + message);
    return failure_result("NETWORK_ERROR", message.empty() ? "读取论文全文失败，请稍后重试" : message, true);
  }
}

std::optional<Json> FulltextService::fetch_open_pdf(const std::string& address) {
  if (!search::is_safe_fulltext_url(address)) return std::nullopt;
  try {
    http::Request request;
    request.url = address;
    request.headers = {{"Accept", "application/pdf,text/plain;q=0.5"}, {"User-Agent", "MirandelAssistant/0.11"}};
    request.timeout_seconds = PDF_DOWNLOAD_SECONDS;
    request.total_seconds = PDF_DOWNLOAD_SECONDS;
    request.max_body_bytes = MAX_PDF_BYTES;
    request.reach = http::Reach::PublicOnly;
    http::Response response = http_->send(request);
    const bool says_pdf = text::to_lower_ascii(response.content_type).find("application/pdf") != std::string::npos;
    // Either sign is enough: a file sent as application/octet-stream from a path ending in .pdf
    // still goes to the parser, while an HTML page at another path is dropped.
    if (!says_pdf && !path_ends_in_pdf(address)) return std::nullopt;

    std::vector<std::string> pages = content::pdf_page_texts_isolated(response.body, MAX_PDF_PAGES, TEXT_BUDGET);
    std::string joined;
    for (const std::string& page : pages) {
      if (!joined.empty()) joined += "\n\n";
      joined += page;
    }
    joined = text::trim(joined);
    // A scanned PDF with no text layer typically ends here, and the caller moves on to the next
    // candidate.
    if (text::length(joined) < MIN_USEFUL_CHARACTERS) return std::nullopt;

    Json result = Json::object();
    result["ok"] = true;
    result["title"] = "";
    result["text"] = text::cut(joined, TEXT_BUDGET);
    result["url"] = address;
    result["access_mode"] = "oa_pdf";
    return result;
  } catch (const std::exception& error) {
    // Download and parser errors stop here, so a broken open PDF never shows up as a
    // NETWORK_ERROR.
    log::warning("full text: the open PDF " + log::field(address) + " gave nothing: " + error.what());
    return std::nullopt;
  }
}

Json FulltextService::read_in_reader(ReaderWindow& window, const std::string& address) {
  clear_loaded();
  window.load_url(address);
  if (!wait_loaded(options_.page_load_seconds)) {
    return failure_result("TIMEOUT", "加载论文页面超时，请检查网络后重试", true);
  }
  Json page;
  // A page that reports itself loaded may still be filling in its content, so the script is
  // repeated until the text is long enough. Each run replaces `page`, so only the last answer
  // counts. No pause follows the final run.
  for (int run = 1; run <= SCRIPT_RUNS; ++run) {
    page = window.evaluate_script(READER_EXTRACT_SCRIPT, SCRIPT_SECONDS);
    if (page.is_object() && text::length(text::trim(text_of(page, "text"))) >= MIN_USEFUL_CHARACTERS) break;
    if (run < SCRIPT_RUNS) {
      std::this_thread::sleep_for(std::chrono::duration<double>(options_.script_pause_seconds));
    }
  }
  if (!page.is_object()) return failure_result("NO_FULLTEXT", "未能读取论文页面内容", false);

  const std::string text = text::trim(text_of(page, "text"));
  const std::string title = text::trim(text_of(page, "title"));
  std::string state = text_of(page, "page_state");
  if (state.empty()) state = "content";
  // The state is tested before the length, because a verification or login page is often short and
  // would otherwise be reported as having no text, with no offer to sign in.
  if (state == "verification") {
    return failure_result("VERIFICATION_REQUIRED", "该出版商页面需要完成安全验证后才能阅读全文", true);
  }
  if (state == "login") return failure_result("LOGIN_REQUIRED", "该论文页面需要登录或机构访问权限", true);
  if (text::length(text) < MIN_USEFUL_CHARACTERS) {
    return failure_result("NO_FULLTEXT", "该页面没有可提取的论文正文", false);
  }
  Json result = Json::object();
  result["ok"] = true;
  result["title"] = title;
  result["text"] = text::cut(text, TEXT_BUDGET);
  result["url"] = address;
  result["access_mode"] = "html";
  return result;
}

Json FulltextService::check_oa_status(const std::string& doi_value) {
  const std::string doi = text::trim(doi_value);
  if (doi.empty()) return oa_status(false, false, "");
  // Taken before the request, so the entry's age counts from the asking and not from the answer.
  const double asked = now();
  if (auto hit = cached(oa_cache_lock_, oa_cache_, doi, asked, OA_CACHE_SECONDS)) return *hit;

  Json result;
  try {
    http::Request request;
    request.url = options_.unpaywall_url + "/v2/" + url::percent_encode(doi, "");
    request.query = {{"email", options_.unpaywall_email}};
    request.headers = {{"Accept", "application/json"}};
    request.timeout_seconds = OA_LOOKUP_SECONDS;
    request.total_seconds = OA_LOOKUP_SECONDS;
    const Json answer = http::parse_json_body(http_->send(request).body);
    // Thrown to join the other errors in the handler below, which turn into one failed status.
    if (!answer.is_object()) throw http::DecodeError("the answer is not an object");
    const bool is_oa = json_truthy(member(answer, "is_oa"));
    // A null `best_oa_location` passes through both helpers and gives an empty `pdf_url`.
    result = oa_status(true, is_oa, text_of(member(answer, "best_oa_location"), "url_for_pdf"));
  } catch (const std::exception& error) {
    log::warning("full text: the open-access lookup of " + log::field(doi) + " failed: " + error.what());
    result = oa_status(false, false, "");
  }
  // Failed lookups are stored too, so a DOI whose lookup failed is not asked again until the entry
  // expires or is trimmed away.
  store(oa_cache_lock_, oa_cache_, doi, asked, result, OA_CACHE_SECONDS, OA_CACHE_ENTRIES);
  return result;
}

Json FulltextService::open_paper_source(const std::string& url_value) {
  const std::string address = text::trim(url_value);
  if (!search::is_safe_paper_url(address) && !search::is_safe_fulltext_url(address)) {
    return failure("论文来源链接无效或不受支持");
  }
  if (!docked_) return failure("内置浏览器初始化失败，请重启客户端后重试");
  Json answer = docked_->open(address);
  // Only a success gets the new message; a failure keeps the panel's own.
  if (answer.value("ok", false)) answer["message"] = "已在 Mirandel 内置浏览器中打开论文来源，请自行登录或下载原文";
  return answer;
}

Json FulltextService::open_reader_login(const std::string& url_value) {
  std::shared_ptr<ReaderWindow> window = reader();
  if (!window) return failure(NOT_READY);
  const std::string address = text::trim(url_value);
  if (!search::is_safe_paper_url(address)) return failure("登录链接无效或不受支持");

  std::lock_guard<std::recursive_mutex> reader_guard(reader_lock_);
  try {
    {
      // Marked active before any window opens, so a fetch arriving meanwhile is told to wait for
      // the sign-in. The window is recorded below, once it is known which one took the page.
      std::lock_guard<std::mutex> lock(sign_in_->mutex);
      sign_in_->active = true;
      sign_in_->window = LoginWindow::None;
    }
    clear_loaded();
    const bool docked = docked_ && docked_->dock_for_login(address);
    {
      std::lock_guard<std::mutex> lock(sign_in_->mutex);
      sign_in_->window = docked ? LoginWindow::Docked : LoginWindow::Reader;
    }
    if (!docked) {
      window->show();
      window->set_title(LOGIN_TITLE);
      window->load_url(address);
    }
  } catch (const std::exception& error) {
    // Clearing `active` lets fetches through again; otherwise they would be refused for a sign-in
    // that has no window.
    log::warning(std::string("full text: the sign-in window could not open: ") + error.what());
    std::lock_guard<std::mutex> lock(sign_in_->mutex);
    sign_in_->active = false;
    return failure("无法打开登录窗口，请稍后重试");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = "已在右侧内置浏览器打开登录页，请完成登录后重试全文";
  return answer;
}

Json FulltextService::close_reader_login() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = "登录窗口已关闭";
  std::shared_ptr<ReaderWindow> window = reader();
  if (!window) return answer;

  std::lock_guard<std::recursive_mutex> reader_guard(reader_lock_);
  LoginWindow closing;
  {
    // The state is cleared and the lock released before the panel closes, because its close
    // listener takes this same mutex and could deadlock if called from within `close()`. By then
    // it finds None and returns.
    std::lock_guard<std::mutex> lock(sign_in_->mutex);
    sign_in_->active = false;
    closing = std::exchange(sign_in_->window, LoginWindow::None);
  }
  try {
    if (closing == LoginWindow::Docked && docked_) {
      docked_->close();
    } else {
      // Also reached when no sign-in was recorded; the reader window is then just hidden.
      window->hide();
    }
  } catch (const std::exception& error) {
    log::warning(std::string("full text: closing the sign-in window failed: ") + error.what());
  }
  return answer;
}

Json FulltextService::pick_and_attach_paper_file(const std::string& project_id, const std::string& paper_id) {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  workspace::WorkspaceStore& store = envelope_->store();
  try {
    // The lookup ends before the dialog opens, so the document is not held while the user chooses.
    const PaperPlace place =
        store.with_document([&](const Json& doc) { return find_paper(doc, project_id, paper_id); });
    if (!place.found) return failure("找不到要绑定的论文");

    auto chosen = window->open_file_dialog("选择论文原文", paper_file_filters(), false);
    if (!chosen || chosen->empty()) return envelope_->cancelled();
    const std::string path = chosen->front();
    if (store.add_files(project_id, place.course_id, {path}) == 0) {
      return failure("未能导入该文件，可能已经存在或文件不可读");
    }
    // The import gives only a count, so the document is read again to find the new file's id and
    // the managed copy's path.
    auto file = store.with_written_document(
        [&](const Json& doc) { return imported_file(doc, project_id, place.course_id, path); });
    if (!file) return failure("文件已导入，但找不到文件记录，请刷新后重试");
    // Bound before the text is extracted, so a file that cannot be parsed stays attached and only
    // the note in the message changes.
    store.attach_paper_file(project_id, paper_id, file->first);

    std::string note = "并已完成文字提取";
    try {
      Json extraction = content::parse_document_isolated(file->second);
      store.save_file_extraction(project_id, place.course_id, file->first, extraction,
                                 "论文原文已提取，可继续生成 AI 材料");
    } catch (const ValidationError&) {
      note = "，请在课程文件中手动解析";
    } catch (const IoError&) {
      note = "，请在课程文件中手动解析";
    }
    Json answer = Json::object();
    answer["ok"] = true;
    // Taken after the binding and the extraction, so the answer reflects both.
    answer["projects"] = envelope_->written_projects();
    answer["message"] = "原文已绑定到论文" + note;
    return answer;
  } catch (const ValidationError& error) {
    return failure(error, "论文原文绑定失败");
  } catch (const IoError& error) {
    return failure(error, "论文原文绑定失败");
  } catch (const std::exception& error) {
    log::warning(std::string("full text: binding a paper's file failed: ") + error.what());
    return failure("无法打开文件选择窗口，请稍后重试");
  }
}

}  // namespace mirandel::api
