#pragma once
// The objects start-up builds before any window exists, shared by the desktop program and
// the headless driver so both run the same API.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/desktop_api.h"

namespace mirandel::shell {

// Makes sure a compatible local AI service answers and returns its client: a running one that
// lists the needed capability is used as it is; otherwise the service program is started as a
// child (on a free loopback port when an incompatible service holds the configured address)
// and waited for up to 15 s. Never fails: without a service, AI features report the client's
// errors.
std::shared_ptr<ai::BackendClient> ensure_local_backend();
// Stops the AI service child this program started, if any (SIGTERM, 3 s grace, SIGKILL); a
// service that was already running is never touched. Safe to call repeatedly, from any thread.
void stop_owned_backend();

// The portal search at its configured address, without a browser window yet.
std::shared_ptr<search::KorvaneAdapter> build_portal_search();
// The search coordinator with its providers, keyed and ordered as the search expects, the
// portal search last.
std::shared_ptr<search::SearchCoordinator> build_search_coordinator(std::shared_ptr<search::KorvaneAdapter> portal);

// The API object with every store at its default place in the data folder. `crash_log` is the
// log setup_crash_logging installed; `runtime_version` the version of the runtime the page runs
// on (empty: the C library's).
std::shared_ptr<DesktopApi> build_desktop_api(std::shared_ptr<ai::BackendClient> backend_client,
                                              std::filesystem::path crash_log = {}, std::string runtime_version = {});

}  // namespace mirandel::shell
