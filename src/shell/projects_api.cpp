// API methods for projects and courses: thin wrappers around the workspace store.
#include "shell/desktop_api.h"

namespace mirandel::shell {

Json DesktopApi::create_project(const Json& name) {
  return _workspace_change([&] { return workspace->create_project(name); }, "项目已创建");
}

Json DesktopApi::rename_project(const Json& project_id, const Json& name) {
  return _workspace_change([&] { return workspace->rename_project(json_text(project_id), name); }, "项目名称已更新");
}

Json DesktopApi::delete_project(const Json& project_id) {
  // Converted once, so the store and the transcripts are given the same id.
  std::string id = json_text(project_id);
  Json answer = _workspace_change([&] { return workspace->delete_project(id); },
                                  "项目已从客户端删除，电脑中的原始文件未删除");
  // The chats go only after the store has reported success; a refused or failed deletion leaves
  // them in place. The answer must carry "ok" as a boolean, since get<bool> throws on another
  // type.
  if (answer["ok"].get<bool>()) chat_transcripts->delete_project(id);
  return answer;
}

Json DesktopApi::create_course(const Json& project_id, const Json& name) {
  return _workspace_change([&] { return workspace->create_course(json_text(project_id), name); }, "课程已创建");
}

Json DesktopApi::rename_course(const Json& project_id, const Json& course_id, const Json& name) {
  return _workspace_change(
      [&] { return workspace->rename_course(json_text(project_id), json_text(course_id), name); }, "课程名称已更新");
}

Json DesktopApi::delete_course(const Json& project_id, const Json& course_id) {
  // Both ids are kept as text because the transcripts of a course are addressed by project and
  // course together.
  std::string pid = json_text(project_id), cid = json_text(course_id);
  Json answer = _workspace_change([&] { return workspace->delete_course(pid, cid); },
                                  "课程及其客户端记录已删除，电脑中的原始文件未删除");
  // The same order as in delete_project: the course record first, its chats only once that has
  // succeeded.
  if (answer["ok"].get<bool>()) chat_transcripts->delete_course(pid, cid);
  return answer;
}

}  // namespace mirandel::shell
