/*
 * Reads a project's research context from the workspace store and copies its three parts into a
 * flat answer, or gives a failure answer when the store throws a ValidationError or IoError.
 */
#include "api/research_tasks_service.h"

#include "core/errors.h"

namespace mirandel::api {

namespace {

constexpr const char* READ_FAILED = "无法读取研究任务";

}  // namespace

ResearchTasksService::ResearchTasksService(std::shared_ptr<WorkspaceEnvelope> envelope)
    : WorkspaceService(std::move(envelope)) {}

Json ResearchTasksService::get_research_context(const std::string& project_id, const std::string& task_id) {
  Json context;
  try {
    context = store().get_research_context(project_id, task_id);
  } catch (const ValidationError& error) {
    return failure(error, READ_FAILED);
  } catch (const IoError& error) {
    return failure(error, READ_FAILED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  // `context` is not used again, so its parts are moved, which spares copying the evidence.
  answer["task"] = std::move(context["task"]);
  answer["tasks"] = std::move(context["tasks"]);
  answer["evidence"] = std::move(context["evidence"]);
  return answer;
}

}  // namespace mirandel::api
