#pragma once
// The base of the services whose methods change the workspace: they reach the store and
// answer through the envelope rules of a change.
#include <memory>

#include "api/answers.h"

namespace mirandel::api {

class WorkspaceService {
 protected:
  explicit WorkspaceService(std::shared_ptr<WorkspaceEnvelope> envelope) : envelope_(std::move(envelope)) {}

  workspace::WorkspaceStore& store() { return envelope_->store(); }

  std::shared_ptr<WorkspaceEnvelope> envelope_;
};

}  // namespace mirandel::api
