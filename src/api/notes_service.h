#pragma once
// Notes and their tags: thin wrappers around the workspace store.
#include <memory>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class NotesService : public WorkspaceService {
 public:
  explicit NotesService(std::shared_ptr<WorkspaceEnvelope> envelope);

  Json add_course_note(const Json& project_id, const Json& course_id, const Json& title, const Json& body,
                       const Json& note_type, const Json& source);
  Json update_course_note(const Json& project_id, const Json& course_id, const Json& note_id, const Json& title,
                          const Json& body);
  Json update_note_tags(const Json& project_id, const Json& course_id, const Json& note_id, const Json& tags);
  Json delete_course_note(const Json& project_id, const Json& course_id, const Json& note_id);
};

}  // namespace mirandel::api
