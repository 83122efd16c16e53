#include "api/answers.h"

#include "api/error_messages.h"
#include "core/errors.h"
#include "core/text.h"

namespace mirandel::api {

Json failure(const std::string& message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["message"] = message;
  return answer;
}

Json failure(const std::exception& error, const std::string& fallback) {
  std::string message = user_message(error);
  return failure(message.empty() ? fallback : message);
}

Json public_projects(const Json& projects) {
  Json out = Json::array();
  if (!projects.is_array()) return out;
  for (const Json& project : projects) {
    if (!project.is_object()) {
      out.push_back(project);
      continue;
    }
    Json copy = project;
    if (project.contains("research_tasks") && project["research_tasks"].is_array()) {
      Json tasks = Json::array();
      for (const Json& task : project["research_tasks"]) {
        if (task.is_object()) tasks.push_back(task);
      }
      copy["research_tasks"] = std::move(tasks);
    }
    if (project.contains("evidence") && project["evidence"].is_array()) {
      Json evidence = Json::array();
      for (const Json& item : project["evidence"]) {
        if (!item.is_object()) continue;
        Json public_item = item;
        std::string quote = item.contains("quote") ? json_text(item["quote"]) : std::string();
        public_item.erase("quote");
        public_item["quote_preview"] = text::cut(quote, 180);
        evidence.push_back(std::move(public_item));
      }
      copy["evidence"] = std::move(evidence);
    }
    if (project.contains("courses") && project["courses"].is_array()) {
      for (Json& course : copy["courses"]) {
        if (!course.is_object() || !course.contains("files") || !course["files"].is_array()) continue;
        for (Json& file : course["files"]) {
          if (file.is_object()) file.erase("extraction");
        }
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

WorkspaceEnvelope::WorkspaceEnvelope(std::shared_ptr<workspace::WorkspaceStore> store) : store_(std::move(store)) {}

Json WorkspaceEnvelope::public_projects() { return api::public_projects(store_->get_all()); }

Json WorkspaceEnvelope::change(const std::function<Json()>& operation, const std::string& success_message) {
  try {
    Json projects = operation();
    Json answer = Json::object();
    answer["ok"] = true;
    answer["projects"] = api::public_projects(projects);
    answer["message"] = success_message;
    return answer;
  } catch (const ValidationError& error) {
    return failure(error, "本地数据保存失败");
  } catch (const IoError& error) {
    return failure(error, "本地数据保存失败");
  }
}

}  // namespace mirandel::api
