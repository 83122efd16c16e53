#pragma once
// Study tasks and glossary terms: thin wrappers around the workspace store.
#include <memory>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class TasksTermsService : public WorkspaceService {
 public:
  explicit TasksTermsService(std::shared_ptr<WorkspaceEnvelope> envelope);

  Json add_task(const Json& project_id, const Json& course_id, const Json& title, const Json& due_date);
  Json toggle_task(const Json& project_id, const Json& course_id, const Json& task_id);
  Json delete_task(const Json& project_id, const Json& course_id, const Json& task_id);
  Json add_term(const Json& project_id, const Json& course_id, const Json& term, const Json& definition);
  Json delete_term(const Json& project_id, const Json& course_id, const Json& term_id);
};

}  // namespace mirandel::api
