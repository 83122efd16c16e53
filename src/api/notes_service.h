#pragma once
// Notes and their tags: the store's changes of them.
#include <memory>
#include <optional>
#include <string>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class NotesService : public WorkspaceService {
 public:
  explicit NotesService(std::shared_ptr<WorkspaceEnvelope> envelope);

  // A note without a type is a manual one.
  Json add_course_note(const std::string& project_id, const std::string& course_id, const Json& title, const Json& body,
                       const std::optional<std::string>& note_type, const Json& source);
  static constexpr auto update_course_note =
      store_change<NotesService, &workspace::WorkspaceStore::update_note, "笔记已更新">;
  static constexpr auto update_note_tags =
      store_change<NotesService, &workspace::WorkspaceStore::update_note_tags, "标签已更新">;
  static constexpr auto delete_course_note =
      store_change<NotesService, &workspace::WorkspaceStore::delete_note, "笔记已删除">;
};

}  // namespace mirandel::api
