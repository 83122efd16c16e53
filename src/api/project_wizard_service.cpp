#include "api/project_wizard_service.h"

#include "api/answers.h"
#include "core/errors.h"

namespace mirandel::api {

ProjectWizardService::ProjectWizardService(std::shared_ptr<ai::AIProjectHistoryStore> history)
    : history_(std::move(history)) {}

Json ProjectWizardService::get_ai_project_history() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["history"] = history_->get_all();
  return answer;
}

Json ProjectWizardService::delete_ai_project_history(const std::string& history_id) {
  try {
    bool removed = history_->remove(history_id);
    Json answer = Json::object();
    answer["ok"] = removed;
    answer["history"] = history_->get_all();
    answer["message"] = removed ? "项目历史已删除" : "找不到该项目历史";
    return answer;
  } catch (const IoError& error) {
    return failure(error, "项目历史删除失败");
  }
}

Json ProjectWizardService::clear_ai_project_history() {
  try {
    history_->clear();
    Json answer = Json::object();
    answer["ok"] = true;
    answer["history"] = Json::array();
    answer["message"] = "项目历史已清空";
    return answer;
  } catch (const IoError& error) {
    return failure(error, "项目历史清空失败");
  }
}

}  // namespace mirandel::api
