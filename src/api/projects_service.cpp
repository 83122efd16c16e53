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

Json ProjectsService::create_project(const Json& name) {
  return envelope_->change([&] { return store().create_project(name); }, "项目已创建");
}

Json ProjectsService::rename_project(const Json& project_id, const Json& name) {
  return envelope_->change([&] { return store().rename_project(json_text(project_id), name); }, "项目名称已更新");
}

Json ProjectsService::delete_project(const Json& project_id) {
  std::string id = json_text(project_id);
  Json answer =
      envelope_->change([&] { return store().delete_project(id); }, "项目已从客户端删除，电脑中的原始文件未删除");
  if (answer["ok"].get<bool>()) drop_transcripts([&] { chat_transcripts_->delete_project(id); });
  return answer;
}

Json ProjectsService::create_course(const Json& project_id, const Json& name) {
  return envelope_->change([&] { return store().create_course(json_text(project_id), name); }, "课程已创建");
}

Json ProjectsService::rename_course(const Json& project_id, const Json& course_id, const Json& name) {
  return envelope_->change([&] { return store().rename_course(json_text(project_id), json_text(course_id), name); },
                           "课程名称已更新");
}

Json ProjectsService::delete_course(const Json& project_id, const Json& course_id) {
  std::string pid = json_text(project_id), cid = json_text(course_id);
  Json answer = envelope_->change([&] { return store().delete_course(pid, cid); },
                                  "课程及其客户端记录已删除，电脑中的原始文件未删除");
  if (answer["ok"].get<bool>()) drop_transcripts([&] { chat_transcripts_->delete_course(pid, cid); });
  return answer;
}

}  // namespace mirandel::api
