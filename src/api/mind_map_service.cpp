/*
 * Adds a node to a course's mind map through one store change.
 */
#include "api/mind_map_service.h"

namespace mirandel::api {

MindMapService::MindMapService(std::shared_ptr<WorkspaceEnvelope> envelope) : WorkspaceService(std::move(envelope)) {}

Json MindMapService::add_mind_map_node(const std::string& project_id, const std::string& course_id, const Json& title,
                                       const std::string& parent_id, const std::optional<std::string>& node_kind) {
  std::string kind = node_kind.value_or("branch");
  // The null argument is the node's source. The message has two wordings: "small" gets its own,
  // and any other kind gets the large module's.
  return change([&] { store().add_mind_map_node(project_id, course_id, title, parent_id, nullptr, kind); },
                kind == "small" ? "小模块已添加，可拖放到任意大模块下" : "大模块已添加，现在可将小模块拖放到这里");
}

}  // namespace mirandel::api
