#include "api/course_chat_service.h"

#include <pthread.h>

#include <set>
#include <thread>

#include "api/answers.h"
#include "api/error_messages.h"
#include "content/document_parser.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

constexpr const char* EMPTY_QUESTION = "请输入想询问的问题";
constexpr const char* COURSE_MISSING = "找不到该课程，请刷新后重试";
constexpr const char* MATERIAL_UNREADABLE = "课程资料读取失败，请检查文件后重试";
constexpr const char* STREAM_FAILED = "对话请求失败，请稍后重试";
constexpr const char* NOTHING_TO_STOP = "当前没有可停止的课程对话";
constexpr const char* DIALOG_FAILED = "文件选择窗口打开失败，请稍后重试";
constexpr size_t MAX_REQUEST_ID_CHARS = 120;
constexpr size_t HISTORY_TURNS = 12;
constexpr size_t HISTORY_TEXT_CHARS = 6000;
constexpr size_t SELECTABLE_SOURCES = 80;
constexpr size_t ATTACHMENT_FILE_BYTES = 2000000;

// A missing project reads as a missing course: the page only knows the course it shows.
struct CourseView {
  Json project;  // only the project's papers
  Json course;
  std::string course_name;
};

CourseView find_course(workspace::WorkspaceStore& store, const std::string& project_id, const std::string& course_id) {
  return store.with_document([&](const Json& doc) {
    if (doc.is_array()) {
      for (const Json& project : doc) {
        if (!project.is_object() || json_text(project.value("id", Json())) != project_id) continue;
        auto courses = project.find("courses");
        if (courses == project.end() || !courses->is_array()) break;
        for (const Json& course : *courses) {
          if (!course.is_object() || json_text(course.value("id", Json())) != course_id) continue;
          CourseView view;
          view.project = Json::object();
          auto papers = project.find("papers");
          view.project["papers"] = papers != project.end() && papers->is_array() ? *papers : Json::array();
          view.course = course;
          std::string name = json_text(course.value("name", Json()));
          view.course_name = name.empty() ? "课程" : name;
          return view;
        }
        break;
      }
    }
    throw ValidationError(COURSE_MISSING);
  });
}

std::string scope_text(const Json& scope) {
  if (scope.is_null()) return "course";
  return json_text(scope);
}

}  // namespace

struct CourseChatService::Prepared {
  std::string message;
  std::string course_name;
  ChatContext context;
  Json public_sources;
};

CourseChatService::CourseChatService(std::shared_ptr<WorkspaceEnvelope> envelope,
                                     std::shared_ptr<WindowSlot> main_window, std::shared_ptr<CourseMaterial> material,
                                     std::shared_ptr<ai::BackendClient> backend,
                                     std::shared_ptr<ai::ChatTranscriptStore> transcripts,
                                     std::function<void()> wait_for_backend)
    : WorkspaceService(std::move(envelope)),
      main_window_(std::move(main_window)),
      material_(std::move(material)),
      backend_(std::move(backend)),
      transcripts_(std::move(transcripts)),
      wait_for_backend_(std::move(wait_for_backend)) {}

Json CourseChatService::normalize_chat_history(const Json& history) {
  Json out = Json::array();
  if (!history.is_array()) return out;
  size_t first = history.size() > HISTORY_TURNS ? history.size() - HISTORY_TURNS : 0;
  for (size_t i = first; i < history.size(); ++i) {
    const Json& entry = history[i];
    if (!entry.is_object()) continue;
    auto role = entry.find("role");
    if (role == entry.end() || !role->is_string() || (*role != "user" && *role != "assistant")) continue;
    auto text_value = entry.find("text");
    if (text_value == entry.end() || text_value->is_null() || json_text(*text_value).empty()) {
      text_value = entry.find("content");
    }
    std::string body = text_value == entry.end() ? "" : text::trim(json_text(*text_value));
    if (body.empty()) continue;
    out.push_back(Json{{"role", *role}, {"content", text::cut(body, HISTORY_TEXT_CHARS)}});
  }
  return out;
}

CourseChatService::Prepared CourseChatService::prepare(const Json& project_id, const Json& course_id,
                                                       const Json& message, const Json& attachment_ids,
                                                       const Json& source_scope, const Json& source_ids) {
  Prepared prepared;
  prepared.message = text::collapse(json_text(message));
  if (prepared.message.empty()) throw ValidationError(EMPTY_QUESTION);
  CourseView view = find_course(store(), json_text(project_id), json_text(course_id));
  prepared.course_name = view.course_name;
  prepared.context = material_->build_course_chat_context(view.project, view.course, prepared.message, attachment_ids,
                                                          scope_text(source_scope), source_ids);
  prepared.public_sources = public_chat_sources(prepared.context.sources);
  return prepared;
}

void CourseChatService::wait_for_backend() {
  if (wait_for_backend_) wait_for_backend_();
}

Json CourseChatService::course_ai_chat(const Json& project_id, const Json& course_id, const Json& message,
                                       const Json& attachment_ids, const Json& history, const Json& source_scope,
                                       const Json& source_ids, const Json& request_id) {
  Prepared prepared;
  try {
    prepared = prepare(project_id, course_id, message, attachment_ids, source_scope, source_ids);
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const IoError& error) {
    return failure(error, MATERIAL_UNREADABLE);
  }
  ai::ChatRequest request;
  request.course_name = prepared.course_name;
  request.message = prepared.message;
  request.course_context = prepared.context.text;
  request.history = normalize_chat_history(history);
  request.request_id = json_text(request_id);
  Json reply;
  try {
    wait_for_backend();
    reply = backend_->course_chat(request);
  } catch (const ai::BackendClientError& error) {
    return failure(error.what());
  } catch (const std::invalid_argument& error) {
    return failure(error.what());
  }
  Json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : Json::object();
  Json meta = reply.contains("meta") && reply["meta"].is_object() ? reply["meta"] : Json::object();
  std::string answer_text = json_text(data.value("answer", Json()));
  data["context_stats"] = prepared.context.stats;
  data["sources"] = prepared.public_sources;
  data["citations"] = chat_citations(answer_text, prepared.public_sources);
  std::string given_id = json_text(request_id);
  data["request_id"] = !given_id.empty() ? given_id : json_text(meta.value("request_id", Json()));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["data"] = std::move(data);
  answer["meta"] = std::move(meta);
  answer["message"] = "AI 已结合相关课程资料回答";
  return answer;
}

Json CourseChatService::course_ai_chat_stream(const Json& project_id, const Json& course_id, const Json& message,
                                              const Json& attachment_ids, const Json& history, const Json& source_scope,
                                              const Json& source_ids, const Json& request_id) {
  auto prepared = std::make_shared<Prepared>();
  try {
    *prepared = prepare(project_id, course_id, message, attachment_ids, source_scope, source_ids);
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const IoError& error) {
    return failure(error, MATERIAL_UNREADABLE);
  }
  std::string id = text::cut(text::trim(json_text(request_id)), MAX_REQUEST_ID_CHARS);
  if (id.empty()) id = new_id();
  ai::ChatRequest request;
  request.course_name = prepared->course_name;
  request.message = prepared->message;
  request.course_context = prepared->context.text;
  request.history = normalize_chat_history(history);
  request.request_id = id;

  auto flag = std::make_shared<CancelFlag>();
  {
    std::lock_guard<std::recursive_mutex> lock(cancel_mutex_);
    cancel_flags_[id] = flag;
  }
  try {
    std::thread([this, prepared, request, flag] {
      pthread_setname_np(pthread_self(), "CourseChatStream");
      stream_worker(prepared, request, flag);
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::recursive_mutex> lock(cancel_mutex_);
    cancel_flags_.erase(id);
    return failure(STREAM_FAILED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = "已开始生成";
  answer["request_id"] = id;
  answer["sources"] = prepared->public_sources;
  answer["stats"] = prepared->context.stats;
  return answer;
}

void CourseChatService::stream_worker(std::shared_ptr<Prepared> prepared, ai::ChatRequest request,
                                      std::shared_ptr<CancelFlag> flag) {
  auto done = [&](bool ok, const std::string& text_value) {
    if (flag->is_set()) return;
    Json payload = Json::object();
    payload["ok"] = ok;
    payload["text"] = text_value;
    payload["stats"] = prepared->context.stats;
    payload["sources"] = prepared->public_sources;
    payload["citations"] = ok ? chat_citations(text_value, prepared->public_sources) : Json::array();
    payload["request_id"] = request.request_id;
    push("dshStreamDone", payload);
  };
  try {
    wait_for_backend();
    std::string whole;
    backend_->course_chat_stream(request, [&](const std::string& piece) {
      if (flag->is_set()) return false;
      whole += piece;
      push("dshStreamChunk", Json(piece));
      return true;
    });
    done(true, whole);
  } catch (const ai::BackendClientError& error) {
    done(false, error.what());
  } catch (const std::exception& error) {
    log::warning(std::string("course chat stream failed: ") + error.what());
    done(false, STREAM_FAILED);
  }
  std::lock_guard<std::recursive_mutex> lock(cancel_mutex_);
  auto it = cancel_flags_.find(request.request_id);
  if (it != cancel_flags_.end() && it->second == flag) cancel_flags_.erase(it);
}

void CourseChatService::push(const std::string& name, const Json& payload) {
  try {
    if (auto window = main_window_->get()) window->push(name, payload);
  } catch (const std::exception& error) {
    log::warning("push into the page failed: " + std::string(error.what()));
  }
}

Json CourseChatService::cancel_course_chat(const Json& request_id) {
  std::string id = text::cut(text::trim(json_text(request_id)), MAX_REQUEST_ID_CHARS);
  std::lock_guard<std::recursive_mutex> lock(cancel_mutex_);
  auto it = cancel_flags_.find(id);
  if (it == cancel_flags_.end()) return failure(NOTHING_TO_STOP);
  it->second->set();
  return Json{{"ok", true}, {"cancelled", true}, {"message", "正在停止 AI 生成"}};
}

Json CourseChatService::get_course_chat(const Json& project_id, const Json& course_id) {
  try {
    CourseView view = find_course(store(), json_text(project_id), json_text(course_id));
    Json messages = transcripts_->get(json_text(project_id), json_text(course_id));
    if (messages.empty()) {
      auto stored = view.course.find("chat_messages");
      messages = stored != view.course.end() && stored->is_array() ? *stored : Json::array();
    }
    return Json{{"ok", true}, {"messages", std::move(messages)}};
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const IoError& error) {
    return failure(error, "无法读取课程对话");
  }
}

Json CourseChatService::get_course_chat_sources(const Json& project_id, const Json& course_id) {
  try {
    CourseView view = find_course(store(), json_text(project_id), json_text(course_id));
    ChatCandidates gathered = material_->course_chat_candidates(view.project, view.course, "course");
    Json sources = Json::array();
    std::set<std::string> seen;
    for (const ChatCandidate& candidate : gathered.candidates) {
      if (candidate.source_key.empty() || !seen.insert(candidate.source_key).second) continue;
      Json source = Json::object();
      source["id"] = "S" + std::to_string(sources.size() + 1);
      source["source_key"] = candidate.source_key;
      source["type"] = candidate.type;
      source["title"] = candidate.title;
      source["location"] = candidate.location;
      source["excerpt"] = text::cut(*candidate.text, CHAT_EXCERPT_CHARS);
      sources.push_back(std::move(source));
      if (sources.size() >= SELECTABLE_SOURCES) break;
    }
    Json skipped = Json::array();
    for (size_t i = 0; i < gathered.skipped.size() && i < SKIPPED_SOURCES_SHOWN; ++i) {
      skipped.push_back(gathered.skipped[i]);
    }
    return Json{{"ok", true}, {"sources", std::move(sources)}, {"skipped_sources", std::move(skipped)}};
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const IoError& error) {
    return failure(error, "无法读取课程资料");
  }
}

Json CourseChatService::select_chat_attachments() {
  auto window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  try {
    auto chosen = window->open_file_dialog("选择对话附件", {FileFilter{"所有文件 (*.*)", {"*"}}}, true);
    if (!chosen || chosen->empty()) {
      return Json{{"ok", true}, {"cancelled", true}, {"attachments", Json::array()}};
    }
    Json reports = Json::array();
    bool any_readable = false;
    for (size_t i = 0; i < chosen->size() && i < CHAT_MAX_ATTACHMENTS; ++i) {
      const std::string& path = (*chosen)[i];
      std::string name = std::filesystem::path(path).filename().string();
      if (name.empty()) name = "未命名文件";
      std::string body;
      try {
        Json record = material_->parse(path);
        std::string joined;
        if (record.is_object() && record.contains("sections") && record["sections"].is_array()) {
          for (const Json& section : record["sections"]) {
            if (!section.is_object()) continue;
            std::string location = json_text(section.value("location", Json()));
            if (!joined.empty()) joined += "\n\n";
            joined += "[" + (location.empty() ? std::string("正文") : location) + "]\n" +
                      json_text(section.value("text", Json()));
          }
        }
        body = text::trim(joined);
      } catch (const ValidationError&) {
        // Not a document the parser knows: plain text is still worth reading.
        std::optional<std::string> bytes = read_file(path);
        if (bytes && bytes->size() <= ATTACHMENT_FILE_BYTES && bytes->find('\0') == std::string::npos) {
          body = text::trim(text::to_valid_utf8(*bytes));
        }
      }
      Json report = Json::object();
      if (!body.empty()) {
        report["id"] = material_->attachments().add(name, body);
        report["name"] = name;
        report["readable"] = true;
        any_readable = true;
      } else {
        report["id"] = "";
        report["name"] = name;
        report["readable"] = false;
      }
      reports.push_back(std::move(report));
    }
    Json answer = Json::object();
    answer["ok"] = true;
    answer["cancelled"] = false;
    answer["attachments"] = std::move(reports);
    answer["message"] = any_readable ? "已添加可读取的附件" : "所选文件无法提取文字，当前 AI 只能读取文本型附件";
    return answer;
  } catch (const std::exception& error) {
    log::warning(std::string("chat attachments failed: ") + error.what());
    return failure(DIALOG_FAILED);
  }
}

Json CourseChatService::save_course_chat(const Json& project_id, const Json& course_id, const Json& messages) {
  try {
    transcripts_->save(json_text(project_id), json_text(course_id), messages);
  } catch (const IoError& error) {
    return failure(error, "对话保存失败");
  }
  return envelope_->change(
      [&] { return store().save_chat_messages(json_text(project_id), json_text(course_id), messages); }, "对话已保存");
}

}  // namespace mirandel::api
