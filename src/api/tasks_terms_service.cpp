/*
 * Passes the envelope to WorkspaceService; the operations are constants in the header.
 */
#include "api/tasks_terms_service.h"

namespace mirandel::api {

TasksTermsService::TasksTermsService(std::shared_ptr<WorkspaceEnvelope> envelope)
    : WorkspaceService(std::move(envelope)) {}

}  // namespace mirandel::api
