/*
 * Creating and renaming need only a workspace store call and a success message, so they are built
 * from store_change. The two deletions are written out as methods, since they touch a second store
 * after the workspace.
 */
#pragma once
// Projects and courses: creating, renaming and deleting them; deleting also drops their chat
// transcripts.
#include <memory>
#include <string>

#include "ai/chat_transcript_store.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class ProjectsService : public WorkspaceService {
 public:
  ProjectsService(std::shared_ptr<WorkspaceEnvelope> envelope,
                  std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts);

  // A compile-time constant that binds the store method to its success message, not a member
  // function with a body in the .cpp file.
  static constexpr auto create_project =
      store_change<ProjectsService, &workspace::WorkspaceStore::create_project, "项目已创建">;
  static constexpr auto rename_project =
      store_change<ProjectsService, &workspace::WorkspaceStore::rename_project, "项目名称已更新">;
  Json delete_project(const std::string& project_id);
  static constexpr auto create_course =
      store_change<ProjectsService, &workspace::WorkspaceStore::create_course, "课程已创建">;
  static constexpr auto rename_course =
      store_change<ProjectsService, &workspace::WorkspaceStore::rename_course, "课程名称已更新">;
  Json delete_course(const std::string& project_id, const std::string& course_id);

 private:
  // Both deletions call through this without a null check.
  std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts_;
};

}  // namespace mirandel::api
