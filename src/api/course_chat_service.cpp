/*
 * Answers course questions from the course's material through the AI service and keeps the
 * resulting chats. Both ways of asking go through prepare, which checks the question and builds
 * the request; the plain call then waits for the reply, while the streamed one claims a slot in
 * Streams and hands a StreamJob to a detached thread. That thread pushes pieces into the page,
 * gives the slot back and pushes the closing event. Cancelling only sets the flag stored with the
 * slot, so the slot stays taken until the thread ends. Transcripts are written to the transcript
 * store first and to the workspace after it.
 */
#include "api/course_chat_service.h"

#include <pthread.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "api/answers.h"
#include "api/error_messages.h"
#include "core/cancel_flag.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

constexpr const char* EMPTY_QUESTION = "请输入想询问的问题";
constexpr const char* COURSE_MISSING = "找不到该课程，请刷新后重试";
constexpr const char* PROJECT_MISSING = "找不到该项目，请刷新后重试";
// Passed to failure() beside the IoError when building the context fails on disk, in both the
// plain and the streamed call.
constexpr const char* MATERIAL_UNREADABLE = "课程资料读取失败，请检查文件后重试";
constexpr const char* STREAM_FAILED = "对话请求失败，请稍后重试";
constexpr const char* NOTHING_TO_STOP = "当前没有可停止的课程对话";
constexpr const char* DIALOG_FAILED = "文件选择窗口打开失败，请稍后重试";
// Also the answer when the course itself already has a stream, even if it is the only one running.
constexpr const char* TOO_MANY_STREAMS = "同时进行的 AI 对话过多，请稍后再试";
constexpr const char* STREAM_RUNNING = "该对话请求仍在进行中";
// Applied both when a stream starts and when it is cancelled; the two must cut alike, or a long id
// could not be stopped.
constexpr size_t MAX_REQUEST_ID_CHARS = 120;
// A thread name holds at most 15 characters; a longer one is refused and the thread stays unnamed.
constexpr const char* STREAM_THREAD_NAME = "CourseChat";

// The header lets a caller leave the scope empty; the material code is then given "course"
// explicitly.
std::string scope_text(const std::string& scope) { return scope.empty() ? "course" : scope; }

// Refuses a project or course the workspace does not hold, in the words its own change uses.
void require_course(const Json& doc, const std::string& project_id, const std::string& course_id) {
  // Returns a pointer into `list`, or null when the list is no array or no entry has the id as a
  // string. Entries of another shape are skipped. The pointer is good only while the document is
  // held, so require_course runs inside with_document.
  auto with_id = [](const Json& list, const std::string& id) -> const Json* {
    if (!list.is_array()) return nullptr;
    for (const Json& item : list) {
      if (!item.is_object()) continue;
      auto found = item.find("id");
      if (found != item.end() && found->is_string() && *found == id) return &item;
    }
    return nullptr;
  };
  const Json* project = with_id(doc, project_id);
  if (!project) throw ValidationError(PROJECT_MISSING);
  auto courses = project->find("courses");
  // A project without a course list is treated like one that lacks this course.
  if (courses == project->end() || !with_id(*courses, course_id)) throw ValidationError(COURSE_MISSING);
}

// Never lets a std::exception out. run_stream makes its last push outside any try block, on a
// detached thread, where an escaping exception would end the whole program. With no window in the
// slot the event is dropped.
void push(const WindowSlot& slot, const std::string& name, const Json& payload) {
  try {
    if (auto window = slot.get()) window->push(name, payload);
  } catch (const std::exception& error) {
    log::warning("push into the page failed: " + std::string(error.what()));
  }
}

}  // namespace

// What both kinds of request need once the course has been read. The context is kept beside the
// request because its stats go into the answer, and the one public source list serves both the
// answer and the citations.
struct CourseChatService::Prepared {
  ai::ChatRequest request;
  ai::ChatContext context;
  Json public_sources;
};

// The streams that hold a slot, by request id. Each stays until its worker ends.
struct CourseChatService::Streams {
  // One claimed slot. The flag is shared with the worker, so setting it here is seen there.
  struct Running {
    std::shared_ptr<CancelFlag> flag;
    std::string course;  // project id and course id
  };
  std::mutex mutex;  // guards `running`
  std::map<std::string, Running> running;

  // Takes a slot for the request, or answers why not: one stream per course, MAX_STREAMS in all
  // (each holds a thread and a connection to the AI service).
  const char* claim(const std::string& id, const std::string& course, std::shared_ptr<CancelFlag> flag) {
    // The checks and the insertion share one lock; otherwise two calls could both see three
    // streams and both take the fourth slot.
    std::lock_guard<std::mutex> lock(mutex);
    // Tested first, so a repeated id is reported as still running rather than as too many streams.
    if (running.count(id)) return STREAM_RUNNING;
    // With MAX_STREAMS at 4, a fourth stream finds three entries and is let in; a fifth finds four
    // and is refused.
    if (running.size() >= MAX_STREAMS) return TOO_MANY_STREAMS;
    for (const auto& entry : running) {
      if (entry.second.course == course) return TOO_MANY_STREAMS;
    }
    running.emplace(id, Running{std::move(flag), course});
    return nullptr;
  }
  // Called by the worker when it ends, or by the starter when no thread could be created. An
  // unknown id changes nothing.
  void release(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(id);
  }
  // Sets the request's stop flag; false when no such stream holds a slot.
  bool stop(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = running.find(id);
    if (it == running.end()) return false;
    // The entry is left in the map, so the course still counts as busy until its worker has
    // released the slot, and a repeated stop also answers true.
    it->second.flag->set();
    return true;
  }
};

// Everything the worker touches, held by value or by shared pointer, so the thread needs no
// reference to the service that started it.
struct CourseChatService::StreamJob {
  Prepared prepared;
  std::shared_ptr<CancelFlag> flag;
  std::shared_ptr<Streams> streams;
  std::shared_ptr<WindowSlot> window;
  std::shared_ptr<ai::BackendClient> backend;
  std::function<void()> wait_for_backend;
};

// `streams_` is created shared because each worker keeps a copy and must be able to release its
// slot after the service is destroyed.
CourseChatService::CourseChatService(std::shared_ptr<WorkspaceEnvelope> envelope,
                                     std::shared_ptr<WindowSlot> main_window,
                                     std::shared_ptr<ai::CourseMaterial> material,
                                     std::shared_ptr<ai::BackendClient> backend,
                                     std::shared_ptr<ai::ChatTranscriptStore> transcripts,
                                     std::function<void()> wait_for_backend)
    : WorkspaceService(std::move(envelope)),
      main_window_(std::move(main_window)),
      material_(std::move(material)),
      backend_(std::move(backend)),
      transcripts_(std::move(transcripts)),
      wait_for_backend_(std::move(wait_for_backend)),
      streams_(std::make_shared<Streams>()) {}

// A missing project reads as a missing course: the page only knows the course it shows.
ai::CourseView CourseChatService::find_course(const std::string& project_id, const std::string& course_id) {
  std::optional<ai::CourseView> view = material_->find_course(project_id, course_id);
  if (!view) throw ValidationError(COURSE_MISSING);
  return std::move(*view);
}

// The question is checked before the course is looked up, so an empty one is refused without
// reading any material. Exceptions are left to the callers, which turn ValidationError and IoError
// into answers.
CourseChatService::Prepared CourseChatService::prepare(const std::string& project_id, const std::string& course_id,
                                                       const std::string& message, const Json& attachment_ids,
                                                       const std::string& source_scope, const Json& source_ids) {
  Prepared prepared;
  prepared.request.message = text::collapse(message);
  if (prepared.request.message.empty()) throw ValidationError(EMPTY_QUESTION);
  ai::CourseView view = find_course(project_id, course_id);
  prepared.request.course_name = view.course_name;
  // The material code gets the collapsed question, the same text that is sent to the AI service.
  prepared.context = material_->build_course_chat_context(view.project, view.course, prepared.request.message,
                                                          attachment_ids, scope_text(source_scope), source_ids);
  prepared.request.course_context = prepared.context.text;
  // Derived once here, so the sources shown to the page and those the citations are matched
  // against are the same list.
  prepared.public_sources = ai::public_chat_sources(prepared.context.sources);
  return prepared;
}

void CourseChatService::wait_for_backend() {
  // Calling an empty std::function throws, so a null one is skipped.
  if (wait_for_backend_) wait_for_backend_();
}

// Blocks the calling thread until the reply is there. It takes no slot in Streams, so the stream
// limits do not apply to it and cancel_course_chat cannot find it.
Json CourseChatService::course_ai_chat(const std::string& project_id, const std::string& course_id,
                                       const std::string& message, const Json& attachment_ids, const Json& history,
                                       const std::string& source_scope, const Json& source_ids,
                                       const std::string& request_id) {
  Prepared prepared;
  try {
    prepared = prepare(project_id, course_id, message, attachment_ids, source_scope, source_ids);
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const IoError& error) {
    return failure(error, MATERIAL_UNREADABLE);
  }
  // prepare leaves out the history and the request id, because the streamed call settles its id by
  // different rules.
  prepared.request.history = ai::chat_history(history);
  prepared.request.request_id = request_id;
  Json reply;
  try {
    wait_for_backend();
    reply = backend_->course_chat(prepared.request);
  } catch (const ai::BackendClientError& error) {
    return failure(error.what());
  } catch (const std::invalid_argument& error) {
    return failure(error.what());
  }
  // A reply whose `data` or `meta` is missing or no object is read as an empty object, so the
  // lines below can index both without checking again.
  Json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : Json::object();
  Json meta = reply.contains("meta") && reply["meta"].is_object() ? reply["meta"] : Json::object();
  std::string answer_text = json_text(data.value("answer", Json()));
  // The local stats, sources and citations replace any fields of the same name in the service's
  // data.
  data["context_stats"] = prepared.context.stats;
  data["sources"] = prepared.public_sources;
  data["citations"] = ai::chat_citations(answer_text, prepared.public_sources);
  // The caller's id wins; only when it is empty is the one from the reply's `meta` used.
  data["request_id"] = !request_id.empty() ? request_id : json_text(meta.value("request_id", Json()));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["data"] = std::move(data);
  answer["meta"] = std::move(meta);
  answer["message"] = "AI 已结合相关课程资料回答";
  return answer;
}

// Runs prepare on the calling thread, so a bad question or unreadable material is answered
// directly and starts no thread. Success means only that the worker has started; later failures
// arrive in dshStreamDone.
Json CourseChatService::course_ai_chat_stream(const std::string& project_id, const std::string& course_id,
                                              const std::string& message, const Json& attachment_ids,
                                              const Json& history, const std::string& source_scope,
                                              const Json& source_ids, const std::string& request_id) {
  StreamJob job;
  try {
    job.prepared = prepare(project_id, course_id, message, attachment_ids, source_scope, source_ids);
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const IoError& error) {
    return failure(error, MATERIAL_UNREADABLE);
  }
  // cancel_course_chat trims and cuts in the same way: a 130-character id is filed under its first
  // 120 characters, and a cancel with the full id still finds it.
  std::string id = text::cut(text::trim(request_id), MAX_REQUEST_ID_CHARS);
  // A made-up id is returned in the answer, which is how the page can match the events and cancel
  // the stream.
  if (id.empty()) id = new_id();
  job.prepared.request.history = ai::chat_history(history);
  // Must be the id claimed below, since run_stream releases the slot by the request's id.
  job.prepared.request.request_id = id;
  job.flag = std::make_shared<CancelFlag>();
  job.streams = streams_;
  job.window = main_window_;
  job.backend = backend_;
  job.wait_for_backend = wait_for_backend_;

  // The line break keeps the two ids apart: project "ab" with course "c" and project "a" with
  // course "bc" would otherwise both give "abc" and block each other. Claiming comes before the
  // thread starts, so a refused request leaves no worker behind.
  if (const char* refusal = streams_->claim(id, project_id + "\n" + course_id, job.flag)) return failure(refusal);
  // Filled before the thread is created, because `job` is moved into it and its sources and stats
  // cannot be read here afterwards.
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = "已开始生成";
  answer["request_id"] = id;
  answer["sources"] = job.prepared.public_sources;
  answer["stats"] = job.prepared.context.stats;
  try {
    std::thread([job = std::move(job)] {
      pthread_setname_np(pthread_self(), STREAM_THREAD_NAME);
      run_stream(job);
    }).detach();
  } catch (const std::system_error&) {
    // No worker exists to give the slot back, and without this the course would stay busy.
    streams_->release(id);
    return failure(STREAM_FAILED);
  }
  return answer;
}

// Both outcomes, finished or failed, end in one `done` payload, and the handlers cover the wait as
// well as the request, so a std::exception from either still leads to the release below.
void CourseChatService::run_stream(const StreamJob& job) {
  const ai::ChatRequest& request = job.prepared.request;
  // On failure `text` carries the error message instead of an answer, and the citations are an
  // empty array.
  auto done_payload = [&](bool ok, const std::string& text_value) {
    Json payload = Json::object();
    payload["ok"] = ok;
    payload["text"] = text_value;
    payload["stats"] = job.prepared.context.stats;
    payload["sources"] = job.prepared.public_sources;
    payload["citations"] = ok ? ai::chat_citations(text_value, job.prepared.public_sources) : Json::array();
    payload["request_id"] = request.request_id;
    return payload;
  };
  Json done;
  try {
    if (job.wait_for_backend) job.wait_for_backend();
    // The pieces are also collected, because citations are worked out from the complete answer.
    std::string whole;
    auto on_piece = [&](const std::string& piece) {
      // A piece that arrives after the stop is neither collected nor shown.
      if (job.flag->is_set()) return false;
      whole += piece;
      Json chunk = Json::object();
      chunk["request_id"] = request.request_id;
      chunk["text"] = piece;
      push(*job.window, "dshStreamChunk", chunk);
      return true;
    };
    // A stream stopped while the service was starting never asks it.
    if (!job.flag->is_set()) job.backend->course_chat_stream(request, on_piece, job.flag.get());
    done = done_payload(true, whole);
  } catch (const ai::BackendClientError& error) {
    // This handler stands before the general one so that the client's own message reaches the
    // page; other errors are logged and shown as a general failure.
    done = done_payload(false, error.what());
  } catch (const std::exception& error) {
    log::warning(std::string("course chat stream failed: ") + error.what());
    done = done_payload(false, STREAM_FAILED);
  }
  // The slot goes back before the last push, so a page that asks again as soon as it hears
  // dshStreamDone finds the course free.
  job.streams->release(request.request_id);
  // A stopped stream sends no closing event; the page has the answer of cancel_course_chat
  // instead. This also holds when the stop comes after the last piece but before this test.
  if (!job.flag->is_set()) push(*job.window, "dshStreamDone", done);
}

// Success means the stop was requested, not that the worker has ended: a new question for the
// course can still be refused for a moment.
Json CourseChatService::cancel_course_chat(const std::string& request_id) {
  std::string id = text::cut(text::trim(request_id), MAX_REQUEST_ID_CHARS);
  if (!streams_->stop(id)) return failure(NOTHING_TO_STOP);
  return Json{{"ok", true}, {"cancelled", true}, {"message", "正在停止 AI 生成"}};
}

Json CourseChatService::get_course_chat(const std::string& project_id, const std::string& course_id) {
  try {
    ai::CourseView view = find_course(project_id, course_id);
    Json messages = transcripts_->get(project_id, course_id);
    // With no messages in the transcript store, the course's own `chat_messages` are used; if
    // those are missing or no array, the chat is empty.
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

// Gathers candidates for the whole course and returns two lists, the sources the page may offer
// and those that were skipped.
Json CourseChatService::get_course_chat_sources(const std::string& project_id, const std::string& course_id) {
  try {
    ai::CourseView view = find_course(project_id, course_id);
    ai::ChatCandidates gathered = material_->course_chat_candidates(view.project, view.course, "course");
    Json sources = ai::selectable_chat_sources(gathered);
    Json skipped = ai::skipped_sources_shown(gathered);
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
    // No choice and an empty choice both count as cancelled, which is a successful answer with no
    // attachments.
    if (!chosen || chosen->empty()) {
      return Json{{"ok", true}, {"cancelled", true}, {"attachments", Json::array()}};
    }
    Json reports = Json::array();
    bool any_readable = false;
    // Files past the attachment limit are not opened and get no report.
    for (size_t i = 0; i < chosen->size() && i < ai::CHAT_MAX_ATTACHMENTS; ++i) {
      const std::string& path = (*chosen)[i];
      std::string name = std::filesystem::path(path).filename().string();
      if (name.empty()) name = "未命名文件";
      std::string id = material_->attach_file(path, name);
      Json report = Json::object();
      report["id"] = id;
      report["name"] = name;
      // An empty id from attach_file marks a file that gave no text. It is still reported, so the
      // page can name it, and one readable file is enough for the success message.
      report["readable"] = !id.empty();
      any_readable |= !id.empty();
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

Json CourseChatService::save_course_chat(const std::string& project_id, const std::string& course_id,
                                         const Json& messages) {
  try {
    // Under the workspace's lock the course cannot go between the check and the write, and a
    // deletion afterwards removes the transcript with it: no transcript outlives its course.
    store().with_document([&](const Json& doc) {
      // Throws before the save, so an unknown project or course leaves no transcript behind.
      require_course(doc, project_id, course_id);
      transcripts_->save(project_id, course_id, messages);
    });
  } catch (const ValidationError& error) {
    return failure(error.what());
  } catch (const IoError& error) {
    return failure(error, "对话保存失败");
  }
  // Reached only when the transcript save has succeeded; a failure there returns above and leaves
  // the workspace's messages as they were.
  return envelope_->change([&] { store().save_chat_messages(project_id, course_id, messages); }, "对话已保存");
}

}  // namespace mirandel::api
