/*
 * Saves a note to a course through one store change.
 */
#include "api/notes_service.h"

namespace mirandel::api {

NotesService::NotesService(std::shared_ptr<WorkspaceEnvelope> envelope) : WorkspaceService(std::move(envelope)) {}

Json NotesService::add_course_note(const std::string& project_id, const std::string& course_id, const Json& title,
                                   const Json& body, const std::optional<std::string>& note_type, const Json& source) {
  // A note without a type is stored as "manual"; title, body and source go to the store as they
  // came.
  return change([&] { store().add_note(project_id, course_id, title, body, note_type.value_or("manual"), source); },
                "笔记已保存到当前课程");
}

}  // namespace mirandel::api
