#include "api/mind_map_service.h"

namespace mirandel::api {

MindMapService::MindMapService(std::shared_ptr<WorkspaceEnvelope> envelope) : WorkspaceService(std::move(envelope)) {}

Json MindMapService::add_mind_map_node(const Json& project_id, const Json& course_id, const Json& title,
                                       const Json& parent_id, const Json& node_kind) {
  std::string kind = node_kind.is_null() ? "branch" : json_text(node_kind);
  return envelope_->change(
      [&] {
        return store().add_mind_map_node(json_text(project_id), json_text(course_id), title, json_text(parent_id),
                                         nullptr, kind);
      },
      kind == "small" ? "小模块已添加，可拖放到任意大模块下" : "大模块已添加，现在可将小模块拖放到这里");
}

Json MindMapService::rename_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id,
                                          const Json& title) {
  return envelope_->change(
      [&] {
        return store().rename_mind_map_node(json_text(project_id), json_text(course_id), json_text(node_id), title);
      },
      "知识节点已更新");
}

Json MindMapService::move_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id,
                                        const Json& parent_id, const Json& before_id, const Json& after_id) {
  return envelope_->change(
      [&] {
        return store().move_mind_map_node(json_text(project_id), json_text(course_id), json_text(node_id),
                                          json_text(parent_id), json_text(before_id), json_text(after_id));
      },
      "小模块位置已更新");
}

Json MindMapService::delete_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id) {
  return envelope_->change(
      [&] { return store().delete_mind_map_node(json_text(project_id), json_text(course_id), json_text(node_id)); },
      "知识节点及其子节点已删除");
}

Json MindMapService::bootstrap_mind_map(const Json& project_id, const Json& course_id) {
  return envelope_->change([&] { return store().bootstrap_mind_map(json_text(project_id), json_text(course_id)); },
                           "已根据论文标题和笔记建立初始知识框架");
}

}  // namespace mirandel::api
