#pragma once
// The AI project wizard's methods. For now the run history: every completed wizard run, listed,
// deleted one by one, or cleared.
#include <memory>
#include <string>

#include "ai/ai_project_history_store.h"
#include "core/json.h"

namespace mirandel::api {

class ProjectWizardService {
 public:
  explicit ProjectWizardService(std::shared_ptr<ai::AIProjectHistoryStore> history);

  // ok true and `history`, every stored run, newest first.
  Json get_ai_project_history();
  // ok = whether a run was removed, the remaining `history` and a message.
  Json delete_ai_project_history(const std::string& history_id);
  Json clear_ai_project_history();

 private:
  std::shared_ptr<ai::AIProjectHistoryStore> history_;
};

}  // namespace mirandel::api
