#include "shell/startup.h"

#include "core/settings.h"

namespace mirandel::shell {

std::shared_ptr<ai::BackendClient> ensure_local_backend() {
  return std::make_shared<ai::BackendClient>(setting("backend_url"), 60.0);
}

void stop_owned_backend() {}

std::shared_ptr<search::SearchCoordinator> build_search_coordinator() {
  return std::make_shared<search::SearchCoordinator>();
}

std::shared_ptr<DesktopApi> build_desktop_api(std::shared_ptr<ai::BackendClient> backend_client) {
  return std::make_shared<DesktopApi>(build_search_coordinator(), std::make_shared<search::HistoryStore>(50),
                                      std::make_shared<search::FavoritesStore>(500),
                                      std::make_shared<workspace::WorkspaceStore>(), std::move(backend_client),
                                      std::make_shared<research::ResearchSessionStore>(30),
                                      std::make_shared<ai::AIProjectHistoryStore>(30),
                                      std::make_shared<ai::ChatTranscriptStore>());
}

}  // namespace mirandel::shell
