#include "api/notes_service.h"

namespace mirandel::api {

NotesService::NotesService(std::shared_ptr<WorkspaceEnvelope> envelope) : WorkspaceService(std::move(envelope)) {}

Json NotesService::add_course_note(const Json& project_id, const Json& course_id, const Json& title, const Json& body,
                                   const Json& note_type, const Json& source) {
  std::string type = note_type.is_null() ? "manual" : json_text(note_type);
  return envelope_->change(
      [&] { return store().add_note(json_text(project_id), json_text(course_id), title, body, type, source); },
      "笔记已保存到当前课程");
}

Json NotesService::update_course_note(const Json& project_id, const Json& course_id, const Json& note_id,
                                      const Json& title, const Json& body) {
  return envelope_->change(
      [&] { return store().update_note(json_text(project_id), json_text(course_id), json_text(note_id), title, body); },
      "笔记已更新");
}

Json NotesService::update_note_tags(const Json& project_id, const Json& course_id, const Json& note_id,
                                    const Json& tags) {
  return envelope_->change(
      [&] { return store().update_note_tags(json_text(project_id), json_text(course_id), json_text(note_id), tags); },
      "标签已更新");
}

Json NotesService::delete_course_note(const Json& project_id, const Json& course_id, const Json& note_id) {
  return envelope_->change(
      [&] { return store().delete_note(json_text(project_id), json_text(course_id), json_text(note_id)); },
      "笔记已删除");
}

}  // namespace mirandel::api
