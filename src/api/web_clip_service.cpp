/*
 * Brings outside material into the workspace: web pages, pasted text, study documents and TXT
 * files. Page text is fetched and extracted first; it can then be kept as a chat attachment or
 * sent to the AI service, whose reply becomes a note and flashcards in an existing course. A
 * document instead goes through the parser and the AI service and is written as a whole new
 * project by write_plan. Input is checked before the slow or writing steps, and expected failures
 * are turned into answers. The AI's reply is read through helpers that tolerate missing or wrongly
 * typed members.
 */
#include "api/web_clip_service.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "api/error_messages.h"
#include "content/charset_decoding.h"
#include "content/html_to_markdown.h"
#include "content/isolated_parser.h"
#include "content/utf8_decoding.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::api {

namespace {

namespace fs = std::filesystem;

constexpr size_t TXT_TITLE_LENGTH = 5;

// UTF-8 (with or without a byte-order mark), else GB18030; empty text when neither fits.
std::string decode_txt(std::string_view bytes) {
  // The mark is dropped before the UTF-8 test so that it does not end up in the note; the GB18030
  // attempt gets the bytes as they were read.
  std::string_view unmarked = content::without_bom(bytes);
  if (text::is_valid_utf8(unmarked)) return std::string(unmarked);
  return content::to_utf8_strict(bytes, "GB18030").value_or("");
}

// The first characters of `body` that are not white space.
std::string txt_title(std::string_view body) {
  // Counts characters rather than bytes and skips inner blanks too: "第 1 章 绪论 上" gives "第1章绪论".
  std::u32string title;
  for (char32_t cp : text::decode(body)) {
    if (text::is_space(cp)) continue;
    title += cp;
    if (title.size() == TXT_TITLE_LENGTH) break;
  }
  return text::encode(title);
}

constexpr const char* USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
    "Safari/537.36";
constexpr const char* PAGE_ACCEPT = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr size_t ERROR_EXCERPT_CHARACTERS = 200;
constexpr size_t TITLE_CHARACTERS = 200;
constexpr size_t CLIP_NAME_CHARACTERS = 80;
constexpr size_t NOTE_TITLE_CHARACTERS = 200;
constexpr const char* OUTLINE_COURSE_NAME = "📋 备考总纲与计划";
constexpr const char* NO_CONTENT_MESSAGE = "未能提取到可读正文（可能是登录页或纯图片页面）。可改用「粘贴内容」方式。";

// A record that is no object reads as empty text, and a missing key is treated like null, so
// callers need no shape checks of their own.
std::string text_of(const Json& record, const char* key) {
  return record.is_object() ? json_text(record.value(key, Json())) : "";
}

// Returns a reference into the record or to the fallback itself, so both must outlive the use of
// the result.
const Json& member(const Json& record, const char* key, const Json& fallback) {
  if (!record.is_object()) return fallback;
  auto it = record.find(key);
  return it != record.end() ? *it : fallback;
}

// The static empty object makes the returned reference valid even when the member is missing or
// has another type.
const Json& object_member(const Json& record, const char* key) {
  static const Json empty = Json::object();
  const Json& value = member(record, key, empty);
  return value.is_object() ? value : empty;
}

const Json& array_member(const Json& record, const char* key) {
  static const Json empty = Json::array();
  const Json& value = member(record, key, empty);
  return value.is_array() ? value : empty;
}

// The part after "scheme://" up to the path, as written: host, and port or user information.
std::string authority_of(const std::string& address) {
  // With "host:8080/a?b" after the scheme this gives "host:8080"; if none of / ? # follows, the
  // rest of the text is taken.
  size_t start = address.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  size_t end = address.find_first_of("/?#", start);
  return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Only the haystack is lowered, so the needle has to be passed in lower case.
bool contains_folded(const std::string& haystack, const std::string& lower_needle) {
  return text::to_lower_ascii(haystack).find(lower_needle) != std::string::npos;
}

// The sentence for a failed fetch, from what failed.
std::string fetch_failure(const std::exception& error) {
  // The typed kind is trusted first. Other errors, and HttpError kinds without a case here, fall
  // through to a search of the message text.
  if (const auto* http_error = dynamic_cast<const http::HttpError*>(&error)) {
    switch (http_error->kind()) {
      case http::HttpError::Kind::Refused:
        return "仅支持公开的 HTTP(S) 网页地址";
      case http::HttpError::Kind::TooLarge:
        return "网页过大（超过 10 MB），无法抓取；可改用「粘贴内容」方式";
      case http::HttpError::Kind::Timeout:
        return "抓取超时，请检查网络或稍后重试";
      default:
        break;
    }
  }
  const std::string message = error.what();
  if (message.find("SSL") != std::string::npos || contains_folded(message, "certificate")) {
    return "该网站 SSL 证书不被信任，无法抓取";
  }
  if (contains_folded(message, "timed out") || contains_folded(message, "timeout")) {
    return "抓取超时，请检查网络或稍后重试";
  }
  // The text is made valid UTF-8 before it is cut, since it may hold arbitrary bytes and ends up
  // in a JSON answer.
  return "抓取失败：" + text::cut(text::to_valid_utf8(message), ERROR_EXCERPT_CHARACTERS);
}

// Local time in the given strftime format, for names that must differ from an existing one.
std::string local_time_text(const char* format) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[32];
  // strftime returns 0 when the result does not fit, which would give an empty text; the longest
  // format used here, "%Y-%m-%d %H:%M", needs 16 of the 32 bytes.
  size_t written = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, written);
}

// The card count as the AI service takes it: a whole number (a fraction cut toward zero) in
// 1..30, so that the cards kept are never fewer than the cards asked for.
int card_count_of(const Json& value) {
  // Null means the default. Otherwise the value is clamped first and then cut: 12.9 gives 12, 0 or
  // -3 gives 1, and 100 gives 30. Clamping before the cast also keeps huge values within what an
  // int can hold.
  constexpr double LEAST = 1, MOST = 30;
  if (value.is_null()) return WebClipService::DEFAULT_CARD_COUNT;
  double count = 0;
  if (value.is_number()) {
    count = value.get<double>();
  } else if (value.is_string()) {
    try {
      count = std::stod(value.get<std::string>());
    } catch (const std::exception&) {
      throw ValidationError("闪卡数量无效");
    }
  } else {
    throw ValidationError("闪卡数量无效");
  }
  // Only NaN differs from itself. The text "nan" gets through stod, clamp would pass it on, and
  // casting it to int is undefined.
  if (count != count) throw ValidationError("闪卡数量无效");
  return static_cast<int>(std::clamp(count, LEAST, MOST));
}

Json ok_answer() {
  Json answer = Json::object();
  answer["ok"] = true;
  return answer;
}

}  // namespace

// Filled by write_plan while it stores things; ingest_document builds its answer from it once
// write_plan has returned without throwing.
struct WebClipService::PlanCounts {
  std::string project_id;
  std::string project_name;
  int courses = 0;
  int notes = 0;
  int cards = 0;
};

// A missing HTTP client, attachment store or parser is replaced by a default, the parser by one
// that calls parse_document_isolated. The window source, backend and wait function are taken as
// given, and of these only the wait function is tested for being empty before use.
WebClipService::WebClipService(Collaborators c)
    : WorkspaceService(std::move(c.envelope)),
      main_window_(std::move(c.main_window)),
      http_(c.http ? std::move(c.http) : http::default_http_client()),
      attachments_(c.attachments ? std::move(c.attachments) : std::make_shared<ai::ChatAttachments>()),
      backend_(std::move(c.backend)),
      wait_for_backend_(std::move(c.wait_for_backend)),
      parse_(c.parse ? std::move(c.parse) : ai::DocumentParser([](const std::string& path) {
        return content::parse_document_isolated(path);
      })),
      fetch_seconds_(c.fetch_seconds) {}

void WebClipService::wait_for_backend() {
  // Calling an empty std::function would throw, so no wait function means no wait.
  if (wait_for_backend_) wait_for_backend_();
}

Json WebClipService::fetch_web_content(const std::string& url) {
  const std::string address = text::trim(url);
  if (address.empty()) return failure("请输入网址");
  std::optional<url::Parts> parts = url::parse(address);
  // The scheme and host are checked here so that a mistyped address gets its own message without a
  // request being sent.
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !parts->has_authority || parts->host.empty()) {
    return failure("网址格式不正确，请以 http(s):// 开头");
  }

  std::string html;
  try {
    http::Request request;
    request.url = address;
    request.headers = {{"User-Agent", USER_AGENT}, {"Accept", PAGE_ACCEPT}};
    request.timeout_seconds = fetch_seconds_;
    request.total_seconds = fetch_seconds_;
    request.max_body_bytes = MAX_PAGE_BYTES;
    // Limits the request to public addresses; a refusal arrives as HttpError::Kind::Refused, for
    // which fetch_failure has its own sentence.
    request.reach = http::Reach::PublicOnly;
    http::Response response = http_->send(request);
    const std::string type = text::to_lower_ascii(response.content_type);
    // "xml" also covers application/xhtml+xml. A response without a content type fails both tests
    // and is named 未知 in the answer.
    if (type.find("text/html") == std::string::npos && type.find("xml") == std::string::npos) {
      const std::string named = text::trim(text::to_valid_utf8(response.content_type));
      return failure("该链接不是网页（Content-Type: " + (named.empty() ? std::string("未知") : named) +
                     "），请改用「粘贴内容」方式");
    }
    html = content::decode_page(response.content_type, response.body);
  } catch (const std::exception& error) {
    log::warning("web clip: fetching " + log::field(address) + " failed: " + error.what());
    return failure(fetch_failure(error));
  }

  content::ReadablePage page;
  try {
    page = content::readable_page(html);
  } catch (const std::exception& error) {
    return failure("网页解析失败：" + text::cut(text::to_valid_utf8(error.what()), ERROR_EXCERPT_CHARACTERS));
  }
  const std::string readable = text::trim(page.text);
  // Measured in characters after trimming, so a page of blanks or a few stray words is reported as
  // having no readable text.
  if (text::length(readable) < MIN_PAGE_CHARACTERS) return failure(NO_CONTENT_MESSAGE);

  std::string title = text::trim(page.title);
  if (title.empty()) title = text::trim(authority_of(address));
  Json answer = ok_answer();
  answer["title"] = text::cut(title, TITLE_CHARACTERS);
  answer["text"] = text::cut(readable, MAX_PAGE_CHARACTERS);
  answer["url"] = address;
  // Counts the characters of the text after the cut, so it never exceeds MAX_PAGE_CHARACTERS,
  // however long the page was.
  answer["word_count"] = text::length(answer["text"].get<std::string>());
  answer["message"] = "网页正文已提取";
  return answer;
}

Json WebClipService::add_web_clip(const std::string& url, const std::string& title, const std::string& text) {
  const std::string body = text::trim(text);
  if (body.empty()) return failure("内容为空，无法添加");
  std::string name = text::trim(title);
  // The name falls back from title to address to a fixed word, and is cut only afterwards because
  // an address can be long as well.
  if (name.empty()) name = text::trim(url);
  if (name.empty()) name = "网页内容";
  name = text::cut(name, CLIP_NAME_CHARACTERS);
  Json answer = ok_answer();
  answer["id"] = attachments_->add(name, body);
  answer["name"] = name;
  return answer;
}

Json WebClipService::paste_web_clip(const std::string& title, const std::string& text) {
  // With no address to fall back on, an untitled paste is named "网页内容".
  return add_web_clip("", title, text);
}

Json WebClipService::process_web_content(const std::string& project_id, const std::string& course_id,
                                         const std::string& title, const std::string& text, const Json& card_count) {
  const std::string body = text::trim(text);
  if (body.empty()) return failure("内容为空");
  int cards_wanted = 0;
  try {
    cards_wanted = card_count_of(card_count);
  } catch (const ValidationError& error) {
    return failure(error.what());
  }

  std::optional<std::string> course_name;
  try {
    // The name is returned by value, so nothing refers into the document once the callback ends.
    // nullopt means that the project or course was not found, while a course without a name still
    // counts as found and is called "课程". Looking it up first avoids an AI request for a course
    // that no longer exists.
    course_name = store().with_document([&](const Json& doc) -> std::optional<std::string> {
      for (const Json& project : doc) {
        if (text_of(project, "id") != project_id) continue;
        for (const Json& course : array_member(project, "courses")) {
          if (text_of(course, "id") != course_id) continue;
          std::string name = text_of(course, "name");
          return name.empty() ? "课程" : name;
        }
      }
      return std::nullopt;
    });
  } catch (const IoError&) {
    return failure("读取课程失败，请刷新后重试");
  }
  if (!course_name) return failure("找不到该课程，请刷新后重试");

  Json reply;
  try {
    wait_for_backend();
    // This is the long step. The course was looked up before it, and the store is not touched
    // again until the reply is here.
    reply = backend_->web_process(*course_name, title, body, cards_wanted);
  } catch (const ai::BackendClientError& error) {
    return failure(error.what());
  } catch (const Error& error) {
    return failure(error, "处理失败");
  }
  // data, note and later cards refer into reply or to the static empties, so reply must stay
  // unchanged while they are used.
  const Json& data = object_member(reply, "data");
  const Json& note = object_member(data, "note");

  std::string note_title = text_of(note, "title");
  if (note_title.empty()) note_title = "学习笔记：" + (title.empty() ? std::string("网页资料") : title);
  note_title = text::cut(text::trim(note_title), NOTE_TITLE_CHARACTERS);
  // Needed for a title of blanks alone: it passes the first emptiness test and becomes empty only
  // through the trim.
  if (note_title.empty()) note_title = "网页学习笔记";
  const std::string note_body = text::trim(text_of(note, "body"));

  bool note_added = false;
  if (!note_body.empty()) {
    Json source = Json::object();
    source["kind"] = "web";
    source["title"] = title;
    source["url"] = "";
    try {
      store().add_note(project_id, course_id, note_title, note_body, "web_clip", source);
      // Set only after add_note has returned. A refused note is logged and the cards are still
      // tried, so one failure does not lose the rest of the reply.
      note_added = true;
    } catch (const ValidationError& error) {
      log::warning(std::string("web clip: note not added: ") + error.what());
    } catch (const IoError& error) {
      log::warning(std::string("web clip: note not added: ") + error.what());
    }
  }

  int added_cards = 0;
  const Json& cards = array_member(data, "cards");
  // The limit applies to entries looked at, not to cards stored: with 5 wanted and 8 returned,
  // entries 0 to 4 are tried and one without an answer is not replaced by a later one.
  for (size_t n = 0; n < cards.size() && static_cast<long long>(n) < cards_wanted; ++n) {
    const std::string question = text::trim(text_of(cards[n], "question"));
    const std::string answer = text::trim(text_of(cards[n], "answer"));
    if (question.empty() || answer.empty()) continue;
    try {
      store().add_flashcard(project_id, course_id, question, answer);
      ++added_cards;
    } catch (const ValidationError&) {
      // A duplicate or over-long card is left out; the others still count.
    } catch (const IoError& error) {
      log::warning(std::string("web clip: card not added: ") + error.what());
    }
  }
  // Either a note or a single card is enough for success; this answer is given only if nothing was
  // stored.
  if (added_cards == 0 && !note_added) return failure("AI 未返回可用内容，请重试或更换模型");

  Json answer = ok_answer();
  answer["added_cards"] = added_cards;
  answer["note_added"] = note_added;
  answer["note_title"] = note_added ? note_title : "";
  answer["message"] = "已生成 " + std::to_string(added_cards) + " 张闪卡" + (note_added ? "，并存入课程笔记" : "");
  answer["projects"] = envelope_->public_projects();
  return answer;
}

Json WebClipService::pick_document_for_ingest() {
  // The local shared pointer keeps the window object alive while the dialog is open.
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  try {
    auto chosen = window->open_file_dialog(
        "选择学习资料",
        {FileFilter{"学习资料 (*.pdf;*.pptx;*.docx;*.txt;*.md)", {"*.pdf", "*.pptx", "*.docx", "*.txt", "*.md"}},
         FileFilter{"PDF (*.pdf)", {"*.pdf"}}, FileFilter{"PPTX (*.pptx)", {"*.pptx"}},
         FileFilter{"Word (*.docx)", {"*.docx"}}, FileFilter{"文本 (*.txt;*.md)", {"*.txt", "*.md"}},
         FileFilter{"所有文件 (*.*)", {"*"}}},
        false);
    Json answer = ok_answer();
    // No selection and an empty selection both count as cancelled, which is an ok answer with an
    // empty path; front() is reached only when there is an entry.
    const bool cancelled = !chosen || chosen->empty();
    answer["cancelled"] = cancelled;
    answer["path"] = cancelled ? "" : text::to_valid_utf8(chosen->front());
    return answer;
  } catch (const std::exception& error) {
    log::warning(std::string("document dialog failed: ") + error.what());
    return failure("文件选择窗口打开失败，请稍后重试");
  }
}

Json WebClipService::ingest_document(const std::string& file_path, const Json& enable_web_search) {
  std::error_code missing;
  // The error_code overload does not throw, so a path that cannot be examined is answered like a
  // missing file.
  if (file_path.empty() || !fs::is_regular_file(file_path, missing)) return failure("文件不存在，请确认路径");

  std::string document;
  try {
    Json record = parse_(file_path);
    for (const Json& section : array_member(record, "sections")) {
      if (!section.is_object()) continue;
      // The blank line goes only between texts, so the sections stay separate paragraphs for the
      // AI service and the document does not start with a gap.
      if (!document.empty()) document += "\n\n";
      document += text_of(section, "text");
    }
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const std::exception& error) {
    return failure("读取文件失败：" + user_message(error));
  }
  document = text::cut(text::trim(document), MAX_DOCUMENT_CHARACTERS);

  Json reply;
  try {
    wait_for_backend();
    reply = backend_->document_process(text::to_valid_utf8(fs::path(file_path).filename().string()), document,
                                       enable_web_search.is_null() || json_truthy(enable_web_search), PLAN_SECONDS);
  } catch (const ai::BackendClientError& error) {
    return failure(error.what());
  } catch (const Error& error) {
    return failure("AI 处理失败：" + user_message(error));
  }

  const Json& data = object_member(reply, "data");
  // Checked before write_plan because that creates the project first; a reply without a usable
  // course would otherwise leave a project holding nothing but the outline. Entries that are no
  // objects do not count, as write_plan skips them too.
  bool any_course = false;
  for (const Json& course : array_member(data, "courses")) any_course = any_course || course.is_object();
  if (!any_course) return failure("AI 没有生成任何课程，请重试");

  PlanCounts counts;
  try {
    write_plan(data, counts);
  } catch (const ValidationError& error) {
    return failure("学习计划已生成，但写入本地失败：" + std::string(error.what()));
  } catch (const IoError& error) {
    return failure("学习计划已生成，但写入本地失败：" + user_message(error));
  }

  // The temporary Json(false) lives until the end of this full expression, which is long enough
  // because only the resulting bool is kept.
  const bool web_searched = json_truthy(member(object_member(reply, "meta"), "web_searched", Json(false)));
  Json answer = ok_answer();
  answer["project_id"] = counts.project_id;
  answer["project_name"] = counts.project_name;
  answer["added_courses"] = counts.courses;
  answer["added_notes"] = counts.notes;
  answer["added_cards"] = counts.cards;
  answer["web_searched"] = web_searched;
  answer["message"] = "已在「" + counts.project_name + "」下创建 " + std::to_string(counts.courses) + " 门课程、" +
                      std::to_string(counts.notes) + " 篇笔记、" + std::to_string(counts.cards) + " 张闪卡" +
                      (web_searched ? "（已联网分析考点）" : "（未联网）");
  // The plan is already stored by now, so a failure to list the projects is logged and merely
  // leaves the key out of the answer.
  try {
    answer["projects"] = envelope_->public_projects();
  } catch (const Error& error) {
    log::warning(std::string("ingest: projects not shown: ") + error.what());
  }
  return answer;
}

// Stores the project, then its outline course, then one course per object in the reply, since each
// step needs the ids of the one before. The outline course is not counted as a course but its note
// is counted: a plan with three courses that all have note text gives 3 courses and 4 notes. Store
// errors that are not handled here pass to ingest_document.
void WebClipService::write_plan(const Json& data, PlanCounts& counts) {
  std::string base_name = text::trim(text_of(data, "project_name"));
  if (base_name.empty()) base_name = "学习计划";
  const std::string plan = text::trim(text_of(data, "project_plan"));
  const std::string mind_map = text::trim(text_of(data, "mindmap"));

  // A taken name gets the date and time; a second refusal ends the writing.
  try {
    counts.project_id = store().create_project(base_name);
    counts.project_name = base_name;
  } catch (const ValidationError&) {
    counts.project_name = base_name + " " + local_time_text("%Y-%m-%d %H:%M");
    counts.project_id = store().create_project(counts.project_name);
  }
  const std::string project = counts.project_id;

  // Created even when the reply has neither plan nor mind map; in that case it simply gets no
  // note.
  const std::string outline = store().create_course(project, OUTLINE_COURSE_NAME);
  std::string outline_body;
  if (!plan.empty()) outline_body += plan + "\n\n";
  if (!mind_map.empty()) outline_body += "## 思维导图\n\n" + mind_map + "\n";
  outline_body = text::trim(outline_body);
  if (!outline_body.empty()) {
    Json source = Json::object();
    source["kind"] = "doc_plan";
    store().add_note(project, outline, "备考总纲 · 计划与思维导图", outline_body, "ai_summary", source);
    ++counts.notes;
  }

  for (const Json& course : array_member(data, "courses")) {
    if (!course.is_object()) continue;
    std::string name = text::cut(text::trim(text_of(course, "name")), NOTE_TITLE_CHARACTERS);
    if (name.empty()) name = "未命名课程";
    std::string course_id;
    try {
      course_id = store().create_course(project, name);
    } catch (const ValidationError&) {
      // A refused name, such as a repeated one, is tried once more with the time added. Only the
      // stored course name changes: name itself stays, so a default note title carries no time.
      course_id = store().create_course(project, name + " " + local_time_text("%H:%M:%S"));
    }

    const Json& note = object_member(course, "note");
    std::string note_title = text::cut(text::trim(text_of(note, "title")), NOTE_TITLE_CHARACTERS);
    if (note_title.empty()) note_title = name + " 笔记";
    const std::string body = text::trim(text_of(note, "body"));
    std::string priority = text::trim(text_of(course, "priority"));
    if (priority.empty()) priority = "中";
    // A missing tag takes the priority, which is never empty here; "重点" is therefore reached only
    // by a tag made of blanks. With priority "高" and no tag, the note is tagged "高" and "重要性:高".
    std::string tag = text_of(note, "priority_tag");
    if (tag.empty()) tag = priority;
    tag = text::trim(tag);
    if (tag.empty()) tag = "重点";
    const std::string web_focus = text::trim(text_of(course, "web_focus"));

    if (!body.empty()) {
      Json source = Json::object();
      source["kind"] = "doc_course";
      source["priority"] = priority;
      source["priority_reason"] = text::trim(text_of(course, "priority_reason"));
      source["web_focus"] = web_focus;
      const std::string note_id = store().add_note(project, course_id, note_title, body, "ai_summary", source);
      // Tags are set in a second call because it needs the id that add_note returns.
      store().update_note_tags(project, course_id, note_id, Json::array({tag, "重要性:" + priority}));
      ++counts.notes;
    }
    for (const Json& card : array_member(course, "cards")) {
      const std::string question = text::trim(text_of(card, "question"));
      const std::string answer = text::trim(text_of(card, "answer"));
      if (question.empty() || answer.empty()) continue;
      store().add_flashcard(project, course_id, question, answer);
      ++counts.cards;
    }
    ++counts.courses;
  }
}

Json WebClipService::import_course_note_txt(const std::string& project_id, const std::string& course_id) {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  try {
    auto chosen = window->open_file_dialog("选择 TXT 文件", {FileFilter{"文本文件 (*.txt)", {"*.txt"}}}, false);
    if (!chosen || chosen->empty()) return envelope_->cancelled();
    const fs::path path = chosen->front();
    // Checked again although the dialog filters by type, as the chosen path need not match the
    // filter. Lowering the extension lets ".TXT" through.
    if (text::to_lower_ascii(path.extension().string()) != ".txt") return failure("仅支持导入 TXT 文本文件");
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return failure("文件不存在，请确认路径");
    // The size is looked at before reading so that an oversized file is not loaded into memory. If
    // the size cannot be determined, read_file decides.
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > MAX_TXT_BYTES) return failure("TXT 文件过大（超过 5 MB），无法导入");
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) return failure("TXT 文件读取失败，请检查文件后重试");

    const std::string body = decode_txt(*bytes);
    // Trimming is only for this test; the note keeps the text with its original blanks. A file in
    // neither encoding decodes to empty text and ends here as well.
    if (text::trim(body).empty()) return failure("TXT 文件内容为空");
    const std::string title = txt_title(body);
    Json source = Json::object();
    source["kind"] = "txt_file";
    // File names need not be UTF-8 on Linux, the workspace document must be.
    source["title"] = text::to_valid_utf8(path.filename().string());
    source["path"] = text::to_valid_utf8(path.string());
    store().add_note(project_id, course_id, title, body, "txt_import", source);

    Json answer = Json::object();
    answer["ok"] = true;
    answer["cancelled"] = false;
    answer["projects"] = envelope_->written_projects();
    answer["message"] = "已导入 TXT 笔记：《" + title + "》";
    return answer;
  } catch (const ValidationError& error) {
    // Store errors are answered with their own details; the std::exception handler has to stay
    // last, or it would catch them first and replace them with the general read-failure sentence.
    return failure(error, "TXT 笔记导入失败");
  } catch (const IoError& error) {
    return failure(error, "TXT 笔记导入失败");
  } catch (const std::exception& error) {
    log::warning(std::string("TXT import failed: ") + error.what());
    return failure("TXT 文件读取失败，请检查文件后重试");
  }
}

}  // namespace mirandel::api
