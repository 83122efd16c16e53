#pragma once
// The mind map: thin wrappers around the workspace store. Nodes added by the page carry no
// source.
#include <memory>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class MindMapService : public WorkspaceService {
 public:
  explicit MindMapService(std::shared_ptr<WorkspaceEnvelope> envelope);

  Json add_mind_map_node(const Json& project_id, const Json& course_id, const Json& title, const Json& parent_id,
                         const Json& node_kind);
  Json rename_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id, const Json& title);
  Json move_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id, const Json& parent_id,
                          const Json& before_id, const Json& after_id);
  Json delete_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id);
  Json bootstrap_mind_map(const Json& project_id, const Json& course_id);
};

}  // namespace mirandel::api
