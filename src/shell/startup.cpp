/*
 * Builds the objects the program needs before a window exists. build_desktop_api does the wiring:
 * it makes the portal search, hands it to the coordinator, adds the stores and moves everything
 * into the API object. The AI client comes from outside as an argument, so a caller that wants the
 * local service runs ensure_local_backend first.
 */
#include "shell/startup.h"

#include "core/settings.h"
#include "core/url.h"
#include "search/arxiv_adapter.h"
#include "search/crossref_adapter.h"
#include "search/korvane_adapter.h"
#include "search/openalex_adapter.h"
#include "search/pubmed_adapter.h"
#include "search/semantic_scholar_adapter.h"
#include "shell/backend_launcher.h"

namespace mirandel::shell {

namespace {
// Each of the portal search's two budgets (loading, searching): a person waits for it.
constexpr double PORTAL_TIMEOUT_SECONDS = 15.0;
}  // namespace

std::shared_ptr<ai::BackendClient> ensure_local_backend() {
  return start_or_reuse_backend(default_backend_launch_options());
}

// No handle passes between starting and stopping; the launcher itself keeps track of the child.
void stop_owned_backend() { stop_backend_child(); }

std::shared_ptr<search::KorvaneAdapter> build_portal_search() {
  // The single timeout covers each of the two budgets, so a search that uses up both can take
  // about 30 s.
  return std::make_shared<search::KorvaneAdapter>(setting("korvane_url"), setting("korvane_login_host"),
                                                  PORTAL_TIMEOUT_SECONDS);
}

std::shared_ptr<search::SearchCoordinator> build_search_coordinator(std::shared_ptr<search::KorvaneAdapter> portal) {
  search::ProviderMap providers = {
      {"crossref", std::make_shared<search::CrossrefAdapter>(8.0)},
      {"openalex", std::make_shared<search::OpenAlexAdapter>()},
      {"arxiv", std::make_shared<search::ArxivAdapter>()},
      {"pubmed", std::make_shared<search::PubMedAdapter>()},
      {"semanticscholar", std::make_shared<search::SemanticScholarAdapter>()},
      {"korvane", std::move(portal)},
  };
  return std::make_shared<search::SearchCoordinator>(std::move(providers));
}

std::shared_ptr<DesktopApi> build_desktop_api(std::shared_ptr<ai::BackendClient> backend_client,
                                              std::filesystem::path crash_log, std::string runtime_version) {
  // Comes first so that the setting is in force before any adapter or store below is built.
  url::allow_test_origins(setting("test_loopback_origins"));
  DesktopApi::Collaborators collaborators;
  collaborators.portal = build_portal_search();
  // Needs the portal set on the line before. The pointer is copied, so the coordinator and the API
  // object share one adapter.
  collaborators.search = build_search_coordinator(collaborators.portal);
  collaborators.history = std::make_shared<search::HistoryStore>(50);
  collaborators.favorites = std::make_shared<search::FavoritesStore>(500);
  collaborators.workspace = std::make_shared<workspace::WorkspaceStore>();
  collaborators.backend_client = std::move(backend_client);
  collaborators.research_sessions = std::make_shared<research::ResearchSessionStore>(30);
  collaborators.chat_transcripts = std::make_shared<ai::ChatTranscriptStore>();
  collaborators.ai_project_history = std::make_shared<ai::AIProjectHistoryStore>();
  collaborators.crash_log = std::move(crash_log);
  collaborators.runtime_version = std::move(runtime_version);
  return std::make_shared<DesktopApi>(std::move(collaborators));
}

}  // namespace mirandel::shell
