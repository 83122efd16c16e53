#include "shell/desktop_api.h"

#include <algorithm>
#include <chrono>

#include "core/settings.h"
#include "shell/method_table.h"
#include "core/text.h"

namespace mirandel::shell {

void EventFlag::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void EventFlag::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool EventFlag::is_set() {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool EventFlag::wait(double timeout_seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [this] { return set_; });
}

DesktopApi::DesktopApi(std::shared_ptr<search::SearchCoordinator> adapter_,
                       std::shared_ptr<search::HistoryStore> history_,
                       std::shared_ptr<search::FavoritesStore> favorites_,
                       std::shared_ptr<workspace::WorkspaceStore> workspace_,
                       std::shared_ptr<ai::BackendClient> backend_client_,
                       std::shared_ptr<research::ResearchSessionStore> research_sessions_,
                       std::shared_ptr<ai::AIProjectHistoryStore> ai_project_history_,
                       std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts_)
    : adapter(std::move(adapter_)),
      history(std::move(history_)),
      favorites(std::move(favorites_)),
      workspace(workspace_ ? std::move(workspace_) : std::make_shared<workspace::WorkspaceStore>()),
      backend_client(backend_client_ ? std::move(backend_client_)
                                     : std::make_shared<ai::BackendClient>(setting("backend_url"), 60.0)),
      research_sessions(research_sessions_ ? std::move(research_sessions_)
                                           : std::make_shared<research::ResearchSessionStore>()),
      ai_project_history(ai_project_history_ ? std::move(ai_project_history_)
                                             : std::make_shared<ai::AIProjectHistoryStore>()),
      chat_transcripts(chat_transcripts_ ? std::move(chat_transcripts_) : std::make_shared<ai::ChatTranscriptStore>()),
      _browser_url(setting("browser_home_url")) {}

void DesktopApi::attach_main_window(std::shared_ptr<WebWindow> window) { main_window = std::move(window); }

void DesktopApi::attach_reader_window(std::shared_ptr<WebWindow> window) { reader_window = std::move(window); }

Json DesktopApi::initialize() {
  Json answer = Json::object();
  try {
    Json history_entries = history ? history->get_all() : Json::array();
    Json favorite_entries = favorites ? favorites->get_all() : Json::array();
    Json projects = _public_projects();
    std::string note = workspace->last_restore_note();
    answer["ok"] = true;
    answer["history"] = std::move(history_entries);
    answer["favorites"] = std::move(favorite_entries);
    answer["projects"] = std::move(projects);
    answer["message"] = note.empty() ? "软件初始化完成" : note;
  } catch (const IoError&) {
    answer = Json::object();
    answer["ok"] = false;
    answer["history"] = Json::array();
    answer["favorites"] = Json::array();
    answer["projects"] = Json::array();
    answer["message"] = "无法读取本地数据，请检查文件权限后重试";
  }
  return answer;
}

Json DesktopApi::get_projects() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["projects"] = _public_projects();
  return answer;
}

Json DesktopApi::_public_projects() { return _public_projects(workspace->get_all()); }

Json DesktopApi::_public_projects(const Json& projects) {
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

Json DesktopApi::_workspace_change(const std::function<Json()>& operation, const std::string& success_message) {
  Json answer = Json::object();
  try {
    Json projects = operation();
    answer["ok"] = true;
    answer["projects"] = _public_projects(projects);
    answer["message"] = success_message;
  } catch (const ValidationError& error) {
    answer["ok"] = false;
    answer["message"] = *error.what() ? error.what() : "本地数据保存失败";
  } catch (const IoError& error) {
    answer["ok"] = false;
    answer["message"] = *error.what() ? error.what() : "本地数据保存失败";
  }
  return answer;
}

void DesktopApi::_trim_timed_cache(TimedCache& cache, double now, double ttl_seconds, size_t max_entries) {
  std::erase_if(cache, [&](const auto& entry) { return now - entry.second.first >= ttl_seconds; });
  while (cache.size() > max_entries) {
    // The oldest entry; the first stored wins among equal times.
    auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
      return a.second.first < b.second.first;
    });
    cache.erase(oldest);
  }
}

namespace {

const MethodEntry* find_method(const std::vector<MethodEntry>& table, const std::string& name) {
  for (const MethodEntry& entry : table) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

}  // namespace

Json DesktopApi::call(const std::string& method, const Json& args, bool include_internal) {
  const MethodEntry* entry = find_method(exposed_methods(), method);
  if (!entry && include_internal) entry = find_method(internal_methods(), method);
  if (!entry) throw std::out_of_range("unknown method: " + method);
  if (!entry->handler) return not_available_answer(method);
  return entry->handler(*this, args.is_array() ? args : Json::array());
}

std::vector<std::string> DesktopApi::exposed_method_names() {
  std::vector<std::string> names;
  for (const MethodEntry& entry : exposed_methods()) names.emplace_back(entry.name);
  return names;
}

bool DesktopApi::is_exposed(const std::string& method) { return find_method(exposed_methods(), method) != nullptr; }

Json not_available_answer(const std::string& method) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["message"] = "此功能尚未在当前版本中提供（" + method + "）";
  return answer;
}

}  // namespace mirandel::shell
