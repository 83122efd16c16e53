/*
 * Deletes projects and courses in two steps: first the workspace change, then the chat transcripts
 * that belonged to what was deleted. The first step alone decides the answer the page gets. An
 * IoError in the second is logged and goes no further.
 */
#include "api/projects_service.h"

#include "core/errors.h"
#include "core/log.h"

namespace mirandel::api {

namespace {

// The workspace change has happened; a transcript file that cannot be rewritten only keeps
// an entry nobody can reach any more.
template <typename Drop>
void drop_transcripts(Drop drop) {
  try {
    drop();
  } catch (const IoError& error) {
    log::warning(std::string("chat transcripts not removed: ") + error.what());
  }
}

}  // namespace

ProjectsService::ProjectsService(std::shared_ptr<WorkspaceEnvelope> envelope,
                                 std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts)
    : WorkspaceService(std::move(envelope)), chat_transcripts_(std::move(chat_transcripts)) {}

Json ProjectsService::delete_project(const std::string& project_id) {
  Json answer = change([&] { store().delete_project(project_id); }, "项目已从客户端删除，电脑中的原始文件未删除");
  // Runs only after an answer with ok true, so a refused deletion leaves the transcripts in place.
  // `answer` is returned unchanged whether or not they could be removed.
  if (answer["ok"].get<bool>()) drop_transcripts([&] { chat_transcripts_->delete_project(project_id); });
  return answer;
}

Json ProjectsService::delete_course(const std::string& project_id, const std::string& course_id) {
  Json answer =
      change([&] { store().delete_course(project_id, course_id); }, "课程及其客户端记录已删除，电脑中的原始文件未删除");
  if (answer["ok"].get<bool>()) drop_transcripts([&] { chat_transcripts_->delete_course(project_id, course_id); });
  return answer;
}

}  // namespace mirandel::api
