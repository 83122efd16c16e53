#pragma once
// The mind map: the store's changes of it. Nodes added by the page carry no source.
#include <memory>
#include <optional>
#include <string>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class MindMapService : public WorkspaceService {
 public:
  explicit MindMapService(std::shared_ptr<WorkspaceEnvelope> envelope);

  // A node without a kind is a large module ("branch").
  Json add_mind_map_node(const std::string& project_id, const std::string& course_id, const Json& title,
                         const std::string& parent_id, const std::optional<std::string>& node_kind);
  static constexpr auto rename_mind_map_node =
      store_change<MindMapService, &workspace::WorkspaceStore::rename_mind_map_node, "知识节点已更新">;
  static constexpr auto move_mind_map_node =
      store_change<MindMapService, &workspace::WorkspaceStore::move_mind_map_node, "小模块位置已更新">;
  static constexpr auto delete_mind_map_node =
      store_change<MindMapService, &workspace::WorkspaceStore::delete_mind_map_node, "知识节点及其子节点已删除">;
  static constexpr auto bootstrap_mind_map =
      store_change<MindMapService, &workspace::WorkspaceStore::bootstrap_mind_map,
                   "已根据论文标题和笔记建立初始知识框架">;
};

}  // namespace mirandel::api
