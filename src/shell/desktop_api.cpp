#include "shell/desktop_api.h"

#include "ai/backend_owned.h"
#include "core/errors.h"
#include "shell/method_table.h"
#include "shell/system_open.h"

namespace mirandel::shell {

DesktopApi::DesktopApi(std::shared_ptr<search::SearchCoordinator> adapter,
                       std::shared_ptr<search::HistoryStore> history, std::shared_ptr<search::FavoritesStore> favorites,
                       std::shared_ptr<workspace::WorkspaceStore> workspace,
                       std::shared_ptr<ai::BackendClient> backend_client,
                       std::shared_ptr<research::ResearchSessionStore> research_sessions,
                       std::shared_ptr<ai::AIProjectHistoryStore> /*ai_project_history: likewise*/,
                       std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts, api::DefaultProgramOpener open)
    : history_(std::move(history)),
      favorites_(std::move(favorites)),
      workspace_(workspace ? std::move(workspace) : std::make_shared<workspace::WorkspaceStore>()),
      envelope_(std::make_shared<api::WorkspaceEnvelope>(workspace_)) {
  if (!research_sessions) research_sessions = std::make_shared<research::ResearchSessionStore>();
  if (!chat_transcripts) chat_transcripts = std::make_shared<ai::ChatTranscriptStore>();
  if (!backend_client) backend_client = std::make_shared<ai::BackendClient>("", 60.0);
  auto material = std::make_shared<ai::CourseMaterial>(workspace_, chat_attachments_);
  if (!open) open = [](const std::string& target) { return launch_default_program(target); };
  if (adapter) {
    for (const auto& [key, provider] : adapter->providers()) {
      if (auto portal = std::dynamic_pointer_cast<search::KorvaneAdapter>(provider)) portal_ = portal;
    }
  }
  // A service this program is still starting is waited for before any AI request.
  std::function<void()> wait_for_backend = [client = backend_client] { ai::wait_for_owned_backend(*client); };
  auto settings = std::make_unique<api::AiSettingsService>(backend_client, wait_for_backend);
  auto chat =
      std::make_unique<api::CourseChatService>(envelope_, main_window_, std::move(material), std::move(backend_client),
                                               chat_transcripts, std::move(wait_for_backend));
  services_ = {std::make_unique<api::ProjectsService>(envelope_, std::move(chat_transcripts)),
               std::make_unique<api::CourseFilesService>(envelope_, main_window_),
               std::make_unique<api::NotesService>(envelope_),
               std::make_unique<api::FlashcardsService>(envelope_),
               std::make_unique<api::TasksTermsService>(envelope_),
               std::make_unique<api::MindMapService>(envelope_),
               std::make_unique<api::SearchService>(std::move(adapter), history_),
               std::make_unique<api::ReadingListsService>(history_, favorites_, std::move(open)),
               std::make_unique<api::ResearchSessionsService>(std::move(research_sessions)),
               std::move(chat),
               std::move(settings)};
}

void DesktopApi::attach_main_window(std::shared_ptr<api::WebWindow> window) { main_window_->attach(std::move(window)); }

void DesktopApi::attach_portal_window(std::shared_ptr<search::WindowLike> window) {
  if (portal_) portal_->attach_window(std::move(window));
}

Json DesktopApi::initialize() {
  Json answer = Json::object();
  try {
    Json history_entries = history_ ? history_->get_all() : Json::array();
    Json favorite_entries = favorites_ ? favorites_->get_all() : Json::array();
    Json projects = envelope_->public_projects();
    std::string note = workspace_->last_restore_note();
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
  answer["projects"] = envelope_->public_projects();
  return answer;
}

Json DesktopApi::call(const std::string& method, const Json& args, bool include_internal) {
  Json answer = call_for_page(method, args, include_internal);
  materialise_raw_json(answer);
  return answer;
}

Json DesktopApi::call_for_page(const std::string& method, const Json& args, bool include_internal) {
  const MethodEntry* entry = find_method(exposed_methods(), method);
  if (!entry && include_internal) entry = find_method(internal_methods(), method);
  if (!entry) throw std::out_of_range("unknown method: " + method);
  if (!entry->invoke) return not_available_answer(method);
  return entry->invoke(*this, args.is_array() ? args : Json::array());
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
