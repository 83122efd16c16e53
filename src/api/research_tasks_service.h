#pragma once
// Research tasks of a project and the evidence saved for them.
#include <memory>
#include <string>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class ResearchTasksService : public WorkspaceService {
 public:
  explicit ResearchTasksService(std::shared_ptr<WorkspaceEnvelope> envelope);

  static constexpr auto create_research_task =
      store_change<ResearchTasksService, &workspace::WorkspaceStore::create_research_task, "研究任务已创建">;
  // Arguments left null keep their fields.
  static constexpr auto update_research_task =
      store_change<ResearchTasksService, &workspace::WorkspaceStore::update_research_task, "研究任务已更新">;
  static constexpr auto delete_research_task =
      store_change<ResearchTasksService, &workspace::WorkspaceStore::delete_research_task, "研究任务及其证据已删除">;
  // The selected task (the newest when `task_id` is empty), all tasks, and the selected task's
  // evidence with full quotes: the only answer that carries them.
  Json get_research_context(const std::string& project_id, const std::string& task_id);
  static constexpr auto add_research_evidence =
      store_change<ResearchTasksService, &workspace::WorkspaceStore::add_evidence, "证据已保存到研究任务">;
  static constexpr auto delete_research_evidence =
      store_change<ResearchTasksService, &workspace::WorkspaceStore::delete_evidence, "证据已删除">;
};

}  // namespace mirandel::api
