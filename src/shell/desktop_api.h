#pragma once
// DesktopApi is the one object through which the page does everything beyond drawing. It is
// a thin facade: it builds the feature services from its collaborators, owns them and the
// envelope rules, and the method table (method_table.cpp) binds each exposed name to a
// service member. The page calls by name with positional JSON arguments and gets one JSON
// object back: the result envelope, with `ok` and `message`, `projects` after every
// workspace change, and method-specific keys.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ai/ai_project_history_store.h"
#include "ai/backend_client.h"
#include "ai/chat_transcript_store.h"
#include "api/ai_settings_service.h"
#include "api/answers.h"
#include "api/app_browser_service.h"
#include "api/browser_panel.h"
#include "api/course_chat_service.h"
#include "api/course_files_service.h"
#include "api/course_parsing_service.h"
#include "api/data_transfer_service.h"
#include "api/diagnostics_service.h"
#include "api/docked_browser.h"
#include "api/flashcards_service.h"
#include "api/fulltext_service.h"
#include "api/learning_aids_service.h"
#include "api/mind_map_service.h"
#include "api/notes_service.h"
#include "api/overview_service.h"
#include "api/paper_aids_service.h"
#include "api/papers_service.h"
#include "api/project_wizard_service.h"
#include "api/projects_service.h"
#include "api/reader_window.h"
#include "api/reading_lists_service.h"
#include "api/research_sessions_service.h"
#include "api/research_tasks_service.h"
#include "api/search_service.h"
#include "api/tasks_terms_service.h"
#include "api/web_clip_service.h"
#include "api/web_window.h"
#include "core/json.h"
#include "research/research_session_store.h"
#include "search/favorites_store.h"
#include "search/history_store.h"
#include "search/korvane_adapter.h"
#include "search/search_coordinator.h"
#include "workspace/workspace_store.h"

namespace mirandel::shell {

class DesktopApi {
 public:
  // What the API is built from, each named. The search and its two lists are required; every
  // other collaborator left empty is created with its defaults.
  struct Collaborators {
    std::shared_ptr<search::SearchCoordinator> search = nullptr;
    std::shared_ptr<search::HistoryStore> history = nullptr;
    std::shared_ptr<search::FavoritesStore> favorites = nullptr;
    // The portal search, one of `search`'s providers; attach_portal_window gives it its
    // browser window. None: the search has no portal.
    std::shared_ptr<search::KorvaneAdapter> portal = nullptr;
    std::shared_ptr<workspace::WorkspaceStore> workspace = nullptr;
    std::shared_ptr<ai::BackendClient> backend_client = nullptr;
    std::shared_ptr<research::ResearchSessionStore> research_sessions = nullptr;
    std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts = nullptr;
    std::shared_ptr<ai::AIProjectHistoryStore> ai_project_history = nullptr;
    // Hands addresses to the desktop's default program.
    api::DefaultProgramOpener open = nullptr;
    // The browser panel beside the page; none: this shell has no panel.
    std::shared_ptr<api::DockedBrowser> docked_browser = nullptr;
    // Full-text downloads and open-access lookups; none: the libcurl client.
    std::shared_ptr<http::HttpClient> http = nullptr;
    // Full-text retrieval's options; none: the Unpaywall address and contact from the
    // settings, and the standard waits.
    std::optional<api::FulltextService::Options> fulltext = std::nullopt;
    // The crash log start-up installed, whose tail the diagnostics report carries; empty: no
    // crash log.
    std::filesystem::path crash_log = {};
    // The version of the runtime the page runs on (the desktop program's web engine); empty:
    // the C library's, for the headless driver and serve.
    std::string runtime_version = {};
  };

  // Throws std::invalid_argument when a required collaborator is missing, or the portal is
  // not one of the search's providers.
  explicit DesktopApi(Collaborators collaborators);
  // Closes the wizard jobs' way to the full-text service before it goes.
  ~DesktopApi();
  DesktopApi(const DesktopApi&) = delete;
  DesktopApi& operator=(const DesktopApi&) = delete;

  // Calls an exposed method (or, with `include_internal`, also the methods only the headless
  // driver may reach). Throws std::out_of_range for a name that is not reachable. Errors the
  // method does not expect propagate: the caller reports the call as failed.
  // The answer is a plain value, ready to inspect.
  Json call(const std::string& method, const Json& args, bool include_internal = false);
  // The same answer as it goes to the page: large parts (the projects) may be raw pieces of
  // JSON text, which dump_compact writes out verbatim (see raw_json).
  Json call_for_page(const std::string& method, const Json& args, bool include_internal = false);
  // The exposed names, in order.
  static std::vector<std::string> exposed_method_names();
  static bool is_exposed(const std::string& method);
  // Whether call() reaches `method` (an exposed one, or with `include_internal` also a
  // driver-only one).
  static bool is_reachable(const std::string& method, bool include_internal);

  // Binds the main window; start-up calls it once before the page can call.
  void attach_main_window(std::shared_ptr<api::WebWindow> window);
  // Gives the portal search its browser window; start-up calls it once. Without a portal it
  // does nothing.
  void attach_portal_window(std::shared_ptr<search::WindowLike> window);
  // Gives full-text retrieval its hidden reader window; start-up calls it once. The headless
  // driver and `serve` have none, so their fetches answer that the reader is not ready.
  void attach_reader_window(std::shared_ptr<api::ReaderWindow> window);
  // Gives the in-app browser its docked panel; the desktop's start-up calls it once. Without
  // one (the headless driver, serve) the browser answers that it could not be set up.
  void attach_browser_panel(std::shared_ptr<api::BrowserPanel> panel);

  // The page's start-up call: history, favorites and the public workspace in one answer.
  Json initialize();
  // The public workspace; reachable only from the headless driver.
  Json get_projects();

  // The service that serves a method family (the facade itself for the core methods).
  template <typename Service>
  Service& service() {
    if constexpr (std::is_same_v<Service, DesktopApi>) {
      return *this;
    } else {
      return *std::get<std::unique_ptr<Service>>(services_);
    }
  }

 private:
  std::shared_ptr<search::HistoryStore> history_;
  std::shared_ptr<search::FavoritesStore> favorites_;
  std::shared_ptr<workspace::WorkspaceStore> workspace_;
  std::shared_ptr<api::WindowSlot> main_window_ = std::make_shared<api::WindowSlot>();
  std::shared_ptr<search::KorvaneAdapter> portal_;
  // Texts attached to this session's chats and clipped from the web; never saved.
  std::shared_ptr<ai::ChatAttachments> chat_attachments_ = std::make_shared<ai::ChatAttachments>();
  std::shared_ptr<api::WorkspaceEnvelope> envelope_;
  std::shared_ptr<api::OaLookupGate> oa_gate_;
  std::tuple<std::unique_ptr<api::ProjectsService>, std::unique_ptr<api::CourseFilesService>,
             std::unique_ptr<api::NotesService>, std::unique_ptr<api::FlashcardsService>,
             std::unique_ptr<api::TasksTermsService>, std::unique_ptr<api::MindMapService>,
             std::unique_ptr<api::SearchService>, std::unique_ptr<api::ReadingListsService>,
             std::unique_ptr<api::ResearchSessionsService>, std::unique_ptr<api::CourseChatService>,
             std::unique_ptr<api::AiSettingsService>, std::unique_ptr<api::PapersService>,
             std::unique_ptr<api::ResearchTasksService>, std::unique_ptr<api::FulltextService>,
             std::unique_ptr<api::AppBrowserService>, std::unique_ptr<api::WebClipService>,
             std::unique_ptr<api::CourseParsingService>, std::unique_ptr<api::ProjectWizardService>,
             std::unique_ptr<api::LearningAidsService>, std::unique_ptr<api::PaperAidsService>,
             std::unique_ptr<api::DiagnosticsService>, std::unique_ptr<api::DataTransferService>,
             std::unique_ptr<api::OverviewService>>
      services_;
};

// The answer of a method whose feature is not in this build yet.
Json not_available_answer(const std::string& method);

}  // namespace mirandel::shell
