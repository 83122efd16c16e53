#include "api/tasks_terms_service.h"

namespace mirandel::api {

TasksTermsService::TasksTermsService(std::shared_ptr<WorkspaceEnvelope> envelope)
    : WorkspaceService(std::move(envelope)) {}

Json TasksTermsService::add_task(const Json& project_id, const Json& course_id, const Json& title,
                                 const Json& due_date) {
  return envelope_->change(
      [&] { return store().add_task(json_text(project_id), json_text(course_id), title, due_date); }, "任务已添加");
}

Json TasksTermsService::toggle_task(const Json& project_id, const Json& course_id, const Json& task_id) {
  return envelope_->change(
      [&] { return store().toggle_task(json_text(project_id), json_text(course_id), json_text(task_id)); },
      "任务状态已更新");
}

Json TasksTermsService::delete_task(const Json& project_id, const Json& course_id, const Json& task_id) {
  return envelope_->change(
      [&] { return store().delete_task(json_text(project_id), json_text(course_id), json_text(task_id)); },
      "任务已删除");
}

Json TasksTermsService::add_term(const Json& project_id, const Json& course_id, const Json& term,
                                 const Json& definition) {
  return envelope_->change(
      [&] { return store().add_term(json_text(project_id), json_text(course_id), term, definition); }, "术语已添加");
}

Json TasksTermsService::delete_term(const Json& project_id, const Json& course_id, const Json& term_id) {
  return envelope_->change(
      [&] { return store().delete_term(json_text(project_id), json_text(course_id), json_text(term_id)); },
      "术语已删除");
}

}  // namespace mirandel::api
