/*
 * Exposes five WorkspaceStore methods as operations of one service. Each constant instantiates
 * store_change with this class, the store method and a success message, so the messages are fixed
 * at compile time and a further operation needs one more constant rather than a handwritten body.
 */
#pragma once
// Study tasks and glossary terms: the store's changes of them.
#include <memory>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class TasksTermsService : public WorkspaceService {
 public:
  explicit TasksTermsService(std::shared_ptr<WorkspaceEnvelope> envelope);

  static constexpr auto add_task = store_change<TasksTermsService, &workspace::WorkspaceStore::add_task, "任务已添加">;
  static constexpr auto toggle_task =
      store_change<TasksTermsService, &workspace::WorkspaceStore::toggle_task, "任务状态已更新">;
  static constexpr auto delete_task =
      store_change<TasksTermsService, &workspace::WorkspaceStore::delete_task, "任务已删除">;
  static constexpr auto add_term = store_change<TasksTermsService, &workspace::WorkspaceStore::add_term, "术语已添加">;
  static constexpr auto delete_term =
      store_change<TasksTermsService, &workspace::WorkspaceStore::delete_term, "术语已删除">;
};

}  // namespace mirandel::api
