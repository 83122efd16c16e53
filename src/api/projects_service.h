#pragma once
// Projects and courses: creating, renaming and deleting them; deleting also drops their chat
// transcripts.
#include <memory>

#include "ai/chat_transcript_store.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class ProjectsService : public WorkspaceService {
 public:
  ProjectsService(std::shared_ptr<WorkspaceEnvelope> envelope,
                  std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts);

  Json create_project(const Json& name);
  Json rename_project(const Json& project_id, const Json& name);
  Json delete_project(const Json& project_id);
  Json create_course(const Json& project_id, const Json& name);
  Json rename_course(const Json& project_id, const Json& course_id, const Json& name);
  Json delete_course(const Json& project_id, const Json& course_id);

 private:
  std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts_;
};

}  // namespace mirandel::api
