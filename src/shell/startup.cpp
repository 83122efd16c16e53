#include "shell/startup.h"

#include "core/settings.h"
#include "search/arxiv_adapter.h"
#include "search/crossref_adapter.h"
#include "search/openalex_adapter.h"
#include "search/portal_placeholder.h"
#include "search/pubmed_adapter.h"
#include "search/semantic_scholar_adapter.h"

namespace mirandel::shell {

std::shared_ptr<ai::BackendClient> ensure_local_backend() {
  return std::make_shared<ai::BackendClient>(setting("backend_url"), 60.0);
}

void stop_owned_backend() {}

std::shared_ptr<search::SearchCoordinator> build_search_coordinator() {
  search::ProviderMap providers = {
      {"crossref", std::make_shared<search::CrossrefAdapter>(8.0)},
      {"openalex", std::make_shared<search::OpenAlexAdapter>()},
      {"arxiv", std::make_shared<search::ArxivAdapter>()},
      {"pubmed", std::make_shared<search::PubMedAdapter>()},
      {"semanticscholar", std::make_shared<search::SemanticScholarAdapter>()},
      {"korvane", std::make_shared<search::PortalPlaceholder>()},
  };
  return std::make_shared<search::SearchCoordinator>(std::move(providers));
}

std::shared_ptr<DesktopApi> build_desktop_api(std::shared_ptr<ai::BackendClient> backend_client) {
  return std::make_shared<DesktopApi>(
      build_search_coordinator(), std::make_shared<search::HistoryStore>(50),
      std::make_shared<search::FavoritesStore>(500), std::make_shared<workspace::WorkspaceStore>(),
      std::move(backend_client), std::make_shared<research::ResearchSessionStore>(30),
      std::make_shared<ai::AIProjectHistoryStore>(30), std::make_shared<ai::ChatTranscriptStore>());
}

}  // namespace mirandel::shell
