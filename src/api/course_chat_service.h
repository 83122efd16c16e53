#pragma once
// Course chat: questions answered by the AI service from the course's own material, plainly
// or streamed into the page piece by piece, the chat attachments, and the saved transcripts.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "ai/backend_client.h"
#include "ai/chat_transcript_store.h"
#include "ai/course_material.h"
#include "api/web_window.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class CourseChatService : public WorkspaceService {
 public:
  static constexpr size_t MAX_STREAMS = 4;

  // `wait_for_backend` runs before every request to the AI service (it waits for a service this
  // program is still starting); null waits for nothing.
  CourseChatService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window,
                    std::shared_ptr<ai::CourseMaterial> material, std::shared_ptr<ai::BackendClient> backend,
                    std::shared_ptr<ai::ChatTranscriptStore> transcripts, std::function<void()> wait_for_backend);

  // An empty `source_scope` means the whole course.
  Json course_ai_chat(const std::string& project_id, const std::string& course_id, const std::string& message,
                      const Json& attachment_ids = nullptr, const Json& history = nullptr,
                      const std::string& source_scope = "course", const Json& source_ids = nullptr,
                      const std::string& request_id = "");
  // Answers at once; the answer reaches the page through dshStreamChunk and dshStreamDone, both
  // carrying the request id. At most one stream per course and MAX_STREAMS in all run at once;
  // a request id already running is refused.
  Json course_ai_chat_stream(const std::string& project_id, const std::string& course_id, const std::string& message,
                             const Json& attachment_ids = nullptr, const Json& history = nullptr,
                             const std::string& source_scope = "course", const Json& source_ids = nullptr,
                             const std::string& request_id = "");
  // Sets the stream's stop flag; its worker closes the connection to the AI service at once.
  Json cancel_course_chat(const std::string& request_id);
  Json get_course_chat(const std::string& project_id, const std::string& course_id);
  Json get_course_chat_sources(const std::string& project_id, const std::string& course_id);
  Json select_chat_attachments();
  Json save_course_chat(const std::string& project_id, const std::string& course_id, const Json& messages);

 private:
  struct Prepared;
  struct Streams;
  struct StreamJob;
  // Checks the question, finds the course and builds its context and request (without history
  // and request id); throws ValidationError.
  Prepared prepare(const std::string& project_id, const std::string& course_id, const std::string& message,
                   const Json& attachment_ids, const std::string& source_scope, const Json& source_ids);
  // The course, or a ValidationError worded for the page.
  ai::CourseView find_course(const std::string& project_id, const std::string& course_id);
  // Runs on the stream's own thread and uses only what `job` holds: this service may be gone
  // before the stream ends.
  static void run_stream(const StreamJob& job);
  void wait_for_backend();

  std::shared_ptr<WindowSlot> main_window_;
  std::shared_ptr<ai::CourseMaterial> material_;
  std::shared_ptr<ai::BackendClient> backend_;
  std::shared_ptr<ai::ChatTranscriptStore> transcripts_;
  std::function<void()> wait_for_backend_;
  std::shared_ptr<Streams> streams_;
};

}  // namespace mirandel::api
