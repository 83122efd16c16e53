#pragma once
// Papers saved in projects and the project's access queue of papers whose full text the user
// still has to obtain.
#include <memory>
#include <string>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class PapersService : public WorkspaceService {
 public:
  explicit PapersService(std::shared_ptr<WorkspaceEnvelope> envelope);

  // Saves a search result in the project (and the course, when `course_id` is not empty); a
  // paper the project already holds is no error and changes nothing.
  Json add_paper_to_workspace(const Json& paper, const std::string& project_id, const std::string& course_id);
  static constexpr auto delete_course_paper =
      store_change<PapersService, &workspace::WorkspaceStore::delete_paper, "已从学习空间移除论文记录">;
  static constexpr auto dismiss_paper_access_item =
      store_change<PapersService, &workspace::WorkspaceStore::dismiss_paper_access_item,
                   "已移除待补全文提醒，论文记录仍保留在项目中">;
  static constexpr auto clear_paper_access_queue =
      store_change<PapersService, &workspace::WorkspaceStore::clear_paper_access_queue, "已清空待补全文提醒">;
};

}  // namespace mirandel::api
