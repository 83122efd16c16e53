/*
 * Builds the feature services around one shared set of stores and routes calls made by name to
 * them. The constructor fills in missing collaborators, wires the services in dependency order and
 * keeps them in `services_`; a call is then looked up in the method table, whose entry runs with
 * the JSON arguments and returns a JSON answer. The workspace envelope and the main-window slot
 * are shared, so a window attached after construction reaches the services that were given the
 * slot. On destruction the gate used by wizard jobs is closed before the services go.
 */
#include "shell/desktop_api.h"

#include <gnu/libc-version.h>

#include <algorithm>
#include <stdexcept>

#include "ai/backend_owned.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/settings.h"
#include "shell/crash_log.h"
#include "shell/method_table.h"
#include "shell/system_open.h"

namespace mirandel::shell {

namespace {

// Runs before the constructor moves anything out of its argument, so a refused set of
// collaborators fails before a service is built. The portal may be left out; the search and its
// two lists may not.
void check(const DesktopApi::Collaborators& given) {
  if (!given.search || !given.history || !given.favorites) {
    throw std::invalid_argument("the API needs the search, its history and its favorites");
  }
  if (given.portal) {
    const search::ProviderMap& providers = given.search->providers();
    // Compares pointers, not contents: a second adapter of the same kind does not count.
    // attach_portal_window hands the window to this very object, so with a different one in the
    // search the window would go to an adapter the search does not use.
    bool listed = std::any_of(providers.begin(), providers.end(),
                              [&](const auto& entry) { return entry.second == given.portal; });
    if (!listed) throw std::invalid_argument("the portal is not one of the search's providers");
  }
}

// Only the address and the contact come from the settings; the other options keep their struct's
// defaults.
api::FulltextService::Options fulltext_options_from_settings() {
  api::FulltextService::Options options;
  options.unpaywall_url = setting("unpaywall_url");
  options.unpaywall_email = setting("unpaywall_email");
  return options;
}

api::DiagnosticsService::Options diagnostics_options(std::vector<api::DiagnosticsService::DataFile> data_files,
                                                     const std::filesystem::path& crash_log,
                                                     std::string runtime_version) {
  api::DiagnosticsService::Options options;
  options.version_file = program_root() / "VERSION.txt";
  options.runtime_version = runtime_version.empty() ? gnu_get_libc_version() : std::move(runtime_version);
  options.data_files = std::move(data_files);
  // The lambda keeps its own copy of the path and reads the file when it is called, so the tail
  // can include lines logged after construction. With an empty path `recent_log` is left as it
  // was.
  if (!crash_log.empty()) options.recent_log = [crash_log] { return read_recent_log(crash_log); };
  options.github_api_url = setting("github_api_url");
  options.update_repo = setting("update_repo");
  options.github_url = setting("github_url");
  return options;
}

}  // namespace

// Takes the collaborators by value so that it can move them out. One with several users is copied
// for the earlier ones and moved into the last: `c.search` is copied into the wizard's tools, then
// moved into the search service. A new user has to be placed before that move, or it receives a
// null pointer.
DesktopApi::DesktopApi(Collaborators c) {
  check(c);
  history_ = std::move(c.history);
  favorites_ = std::move(c.favorites);
  workspace_ = c.workspace ? std::move(c.workspace) : std::make_shared<workspace::WorkspaceStore>();
  portal_ = std::move(c.portal);
  envelope_ = std::make_shared<api::WorkspaceEnvelope>(workspace_);
  auto research_sessions =
      c.research_sessions ? std::move(c.research_sessions) : std::make_shared<research::ResearchSessionStore>();
  auto chat_transcripts =
      c.chat_transcripts ? std::move(c.chat_transcripts) : std::make_shared<ai::ChatTranscriptStore>();
  auto ai_project_history =
      c.ai_project_history ? std::move(c.ai_project_history) : std::make_shared<ai::AIProjectHistoryStore>();
  // The paths are taken while the local pointers still hold their stores; further down these are
  // moved into the services.
  std::vector<api::DiagnosticsService::DataFile> data_files = {
      {"搜索历史", history_->path()},
      {"论文收藏", favorites_->path()},
      {"学习空间", workspace_->path()},
      {"研究会话", research_sessions->path()},
      {"AI 项目历史", ai_project_history->path()},
      {"课程 AI 对话", chat_transcripts->path()},
  };
  auto diagnostics = std::make_unique<api::DiagnosticsService>(
      main_window_, c.http ? c.http : http::default_http_client(),
      diagnostics_options(std::move(data_files), c.crash_log, std::move(c.runtime_version)));
  auto data_transfer = std::make_unique<api::DataTransferService>(
      api::DataTransferService::Stores{history_, favorites_, research_sessions, ai_project_history, chat_transcripts},
      envelope_, main_window_);
  auto backend_client = c.backend_client ? std::move(c.backend_client) : std::make_shared<ai::BackendClient>("", 60.0);
  api::DefaultProgramOpener open =
      c.open ? std::move(c.open) : [](const std::string& target) { return launch_default_program(target); };
  auto material = std::make_shared<ai::CourseMaterial>(workspace_, chat_attachments_);
  // A service this program is still starting is waited for before any AI request.
  std::function<void()> wait_for_backend = [client = backend_client] { ai::wait_for_owned_backend(*client); };
  auto settings = std::make_unique<api::AiSettingsService>(backend_client, wait_for_backend);
  auto parsing = std::make_unique<api::CourseParsingService>(envelope_, backend_client, wait_for_backend);
  // The null is the open-access gate, which cannot exist yet because it needs the address of the
  // full-text service. It is filled in below, before the wizard is built.
  api::ProjectWizardService::Tools wizard_tools{envelope_, backend_client, wait_for_backend,
                                                c.search,  nullptr,        std::move(ai_project_history)};
  auto web_clip = std::make_unique<api::WebClipService>(
      api::WebClipService::Collaborators{envelope_, main_window_, c.http ? c.http : http::default_http_client(),
                                         chat_attachments_, backend_client, wait_for_backend});
  auto search = std::make_unique<api::SearchService>(std::move(c.search), history_, backend_client, wait_for_backend);
  auto aids =
      std::make_unique<api::LearningAidsService>(envelope_, main_window_, material, backend_client, wait_for_backend);
  auto paper_aids = std::make_unique<api::PaperAidsService>(backend_client, wait_for_backend);
  auto chat =
      std::make_unique<api::CourseChatService>(envelope_, main_window_, std::move(material), std::move(backend_client),
                                               chat_transcripts, std::move(wait_for_backend));
  auto browser = std::make_unique<api::AppBrowserService>(main_window_, setting("browser_home_url"));
  // The reader signs in through this program's own panel unless a test gives it another; both
  // live as long as this object.
  std::shared_ptr<api::DockedBrowser> docked_browser =
      c.docked_browser ? std::move(c.docked_browser)
                       : std::shared_ptr<api::DockedBrowser>(std::shared_ptr<void>(), browser.get());
  // `docked_browser` may point to `browser` without owning it: an empty owner is paired with the
  // raw address, so it keeps nothing alive. Moving the unique_ptr into `services_` later does not
  // move the object, so the address stays valid.
  auto fulltext = std::make_unique<api::FulltextService>(
      c.http ? std::move(c.http) : http::default_http_client(), std::move(docked_browser), envelope_, main_window_,
      c.fulltext ? std::move(*c.fulltext) : fulltext_options_from_settings());
  // Wizard jobs may outlive this object; they reach the full-text service only through this
  // gate, which the destructor closes.
  oa_gate_ = std::make_shared<api::OaLookupGate>(
      [service = fulltext.get()](const std::string& doi) { return service->check_oa_status(doi); });
  wizard_tools.open_access = oa_gate_;
  // The tools are moved in here, so the gate has to be set first; an assignment afterwards would
  // change only the emptied local.
  auto wizard = std::make_unique<api::ProjectWizardService>(std::move(wizard_tools));
  auto overview = std::make_unique<api::OverviewService>(envelope_, main_window_, open);
  // The order has to match the tuple's declaration in the header, and each service type may occur
  // only once, because service<T>() picks by type. Until this assignment the tuple holds null
  // pointers, so nothing earlier in the constructor may call service<T>().
  services_ = {std::make_unique<api::ProjectsService>(envelope_, std::move(chat_transcripts)),
               std::make_unique<api::CourseFilesService>(envelope_, main_window_),
               std::make_unique<api::NotesService>(envelope_),
               std::make_unique<api::FlashcardsService>(envelope_),
               std::make_unique<api::TasksTermsService>(envelope_),
               std::make_unique<api::MindMapService>(envelope_),
               std::move(search),
               std::make_unique<api::ReadingListsService>(history_, favorites_, std::move(open)),
               std::make_unique<api::ResearchSessionsService>(std::move(research_sessions)),
               std::move(chat),
               std::move(settings),
               std::make_unique<api::PapersService>(envelope_),
               std::make_unique<api::ResearchTasksService>(envelope_),
               std::move(fulltext),
               std::move(browser),
               std::move(web_clip),
               std::move(parsing),
               std::move(wizard),
               std::move(aids),
               std::move(paper_aids),
               std::move(diagnostics),
               std::move(data_transfer),
               std::move(overview)};
}

// The body runs before the members are destroyed, so the gate is closed while the full-text
// service behind its raw pointer still exists.
DesktopApi::~DesktopApi() { oa_gate_->close(); }

// Fills the slot the services already share, so they need not be told one by one.
void DesktopApi::attach_main_window(std::shared_ptr<api::WebWindow> window) { main_window_->attach(std::move(window)); }

void DesktopApi::attach_reader_window(std::shared_ptr<api::ReaderWindow> window) {
  service<api::FulltextService>().attach_reader_window(std::move(window));
}

void DesktopApi::attach_browser_panel(std::shared_ptr<api::BrowserPanel> panel) {
  service<api::AppBrowserService>().attach_panel(std::move(panel));
}

void DesktopApi::attach_portal_window(std::shared_ptr<search::WindowLike> window) {
  if (portal_) portal_->attach_window(std::move(window));
}

// Reads every part into locals before `ok` is set. Only IoError becomes an answer; other
// exceptions reach the caller. A restore note takes the place of the usual message while `ok`
// stays true.
Json DesktopApi::initialize() {
  Json answer = Json::object();
  try {
    Json history_entries = history_->get_all();
    Json favorite_entries = favorites_->get_all();
    Json projects = envelope_->public_projects();
    std::string note = workspace_->last_restore_note();
    answer["ok"] = true;
    answer["history"] = std::move(history_entries);
    answer["favorites"] = std::move(favorite_entries);
    answer["projects"] = std::move(projects);
    answer["message"] = note.empty() ? "软件初始化完成" : note;
  } catch (const IoError&) {
    // Starts from a fresh object and sends empty lists, so the page finds the same keys as on
    // success.
    answer = Json::object();
    answer["ok"] = false;
    answer["history"] = Json::array();
    answer["favorites"] = Json::array();
    answer["projects"] = Json::array();
    answer["message"] = "无法读取本地数据，请检查文件权限后重试";
  }
  return answer;
}

// Unlike initialize(), this turns no read failure into an answer; an exception goes to the caller.
Json DesktopApi::get_projects() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["projects"] = envelope_->public_projects();
  return answer;
}

// Converts the raw JSON pieces in place, work that call_for_page spares the page's path.
Json DesktopApi::call(const std::string& method, const Json& args, bool include_internal) {
  Json answer = call_for_page(method, args, include_internal);
  materialise_raw_json(answer);
  return answer;
}

namespace {

// The exposed table is searched first, so a name present in both tables resolves to its exposed
// entry. Null means the name is not reachable.
const MethodEntry* reachable_entry(const std::string& method, bool include_internal) {
  const MethodEntry* entry = find_method(exposed_methods(), method);
  if (!entry && include_internal) entry = find_method(internal_methods(), method);
  return entry;
}

}  // namespace

Json DesktopApi::call_for_page(const std::string& method, const Json& args, bool include_internal) {
  const MethodEntry* entry = reachable_entry(method, include_internal);
  if (!entry) throw std::out_of_range("unknown method: " + method);
  // A listed name without a function is known but not provided: it gets an ordinary failure
  // answer, whereas an unknown name throws.
  if (!entry->invoke) return not_available_answer(method);
  // Arguments that are not an array, such as null or an object, are replaced by an empty list, so
  // the method runs as if called without arguments.
  return entry->invoke(*this, args.is_array() ? args : Json::array());
}

std::vector<std::string> DesktopApi::exposed_method_names() {
  std::vector<std::string> names;
  for (const MethodEntry& entry : exposed_methods()) names.emplace_back(entry.name);
  return names;
}

bool DesktopApi::is_exposed(const std::string& method) { return find_method(exposed_methods(), method) != nullptr; }

// True also for an entry without a function, so a reachable method may still answer that it is not
// available.
bool DesktopApi::is_reachable(const std::string& method, bool include_internal) {
  return reachable_entry(method, include_internal) != nullptr;
}

// Carries only `ok` and `message`, with no `projects`, since no workspace change took place.
Json not_available_answer(const std::string& method) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["message"] = "此功能尚未在当前版本中提供（" + method + "）";
  return answer;
}

}  // namespace mirandel::shell
