#pragma once
// Where the web views keep site data, cookies and their disk cache: folders in the data
// folder, so a sign-in survives restarts and stays with the user's other data.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace mirandel::shell::gtk {

// Site data (cookies, local storage) and the disk cache of every web view.
std::filesystem::path web_data_directory(const std::filesystem::path& data_dir);
std::filesystem::path web_cache_directory(const std::filesystem::path& data_dir);

// Deletes the web views' disk cache; failures are ignored. Call before the first web context
// exists: the engine keeps the cache open from then on.
void clear_web_cache(const std::filesystem::path& data_dir);

// The one web context every window shares: persistent storage in the folders above, cookies
// in a SQLite file. Owned by the caller (one reference).
WebKitWebContext* create_persistent_web_context(const std::filesystem::path& data_dir);

// The profile of the views that show outside sites (the docked browser and the reader
// window): its own folder `embedded-browser-profile`, so a sign-in in the panel serves later
// full-text reads, and no scheme of ours is ever registered on it, so no outside page reaches
// our page. Owned by the caller (one reference).
std::filesystem::path outside_profile_directory(const std::filesystem::path& data_dir);
WebKitWebContext* create_outside_web_context(const std::filesystem::path& data_dir);

}  // namespace mirandel::shell::gtk
