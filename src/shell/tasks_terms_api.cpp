// API methods for study tasks and glossary terms: thin wrappers around the workspace store.
#include "shell/desktop_api.h"

namespace mirandel::shell {

// Hands each study-task or glossary edit to _workspace_change as a lambda holding one store call,
// with the status text that belongs to that edit. Ids go through json_text to become strings,
// while a new task's title and due date and a new term's text and definition are passed on as raw
// Json, so nothing here trims or checks them. The lambdas capture the parameters by reference and
// must run before the method returns.
Json DesktopApi::add_task(const Json& project_id, const Json& course_id, const Json& title, const Json& due_date) {
  return _workspace_change(
      [&] { return workspace->add_task(json_text(project_id), json_text(course_id), title, due_date); }, "任务已添加");
}

Json DesktopApi::toggle_task(const Json& project_id, const Json& course_id, const Json& task_id) {
  return _workspace_change(
      [&] { return workspace->toggle_task(json_text(project_id), json_text(course_id), json_text(task_id)); },
      "任务状态已更新");
}

Json DesktopApi::delete_task(const Json& project_id, const Json& course_id, const Json& task_id) {
  return _workspace_change(
      [&] { return workspace->delete_task(json_text(project_id), json_text(course_id), json_text(task_id)); },
      "任务已删除");
}

Json DesktopApi::add_term(const Json& project_id, const Json& course_id, const Json& term, const Json& definition) {
  return _workspace_change(
      [&] { return workspace->add_term(json_text(project_id), json_text(course_id), term, definition); }, "术语已添加");
}

Json DesktopApi::delete_term(const Json& project_id, const Json& course_id, const Json& term_id) {
  return _workspace_change(
      [&] { return workspace->delete_term(json_text(project_id), json_text(course_id), json_text(term_id)); },
      "术语已删除");
}

}  // namespace mirandel::shell
