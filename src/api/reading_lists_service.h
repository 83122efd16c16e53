#pragma once
// Reading lists for the page: the search history, favorites with their reading status, and
// handing paper links and the portal's sign-in page to the default browser.
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "search/favorites_store.h"
#include "search/history_store.h"

namespace mirandel::api {

// Opens a file, folder or address with the desktop's default program; true when it started.
using DefaultProgramOpener = std::function<bool(const std::string& target)>;

class ReadingListsService {
 public:
  ReadingListsService(std::shared_ptr<search::HistoryStore> history, std::shared_ptr<search::FavoritesStore> favorites,
                      DefaultProgramOpener open);

  Json get_history();
  Json clear_history();
  Json get_favorites();
  Json toggle_favorite(const Json& paper);
  Json set_reading_status(const Json& paper, const std::string& status, const Json& progress = nullptr);
  // Only addresses a paper link may have (public http or https) reach the browser.
  Json open_url(const std::string& url);
  // The portal's explore page (korvane_url plus "/explore"); refused while that setting is empty or unusable.
  Json open_login();

 private:
  std::shared_ptr<search::HistoryStore> history_;
  std::shared_ptr<search::FavoritesStore> favorites_;
  DefaultProgramOpener open_;
};

}  // namespace mirandel::api
