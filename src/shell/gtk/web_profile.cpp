/*
 * Builds the two web contexts, each with its own data, cache and cookie file, from one shared
 * helper. The page's context uses two folders directly in the data folder, and the outside one
 * keeps both under a single profile folder.
 */
#include "shell/gtk/web_profile.h"

#include "core/private_folder.h"

namespace mirandel::shell::gtk {

namespace fs = std::filesystem;

fs::path web_data_directory(const fs::path& data_dir) { return data_dir / "webview-data"; }

fs::path web_cache_directory(const fs::path& data_dir) { return data_dir / "webview-cache"; }

void clear_web_cache(const fs::path& data_dir) {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing and stopping the start. Cookies
  // and site data sit in the other folder and survive.
  fs::remove_all(web_cache_directory(data_dir), ec);
}

namespace {

WebKitWebContext* context_in(const fs::path& data, const fs::path& cache) {
  std::error_code ec;
  create_private_directories(data, ec);
  create_private_directories(cache, ec);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  // Cookies would otherwise live in memory only and every sign-in would end with the program.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager, so only ours is released.
  g_object_unref(manager);
  return context;
}

}  // namespace

WebKitWebContext* create_persistent_web_context(const fs::path& data_dir) {
  return context_in(web_data_directory(data_dir), web_cache_directory(data_dir));
}

fs::path outside_profile_directory(const fs::path& data_dir) { return data_dir / "embedded-browser-profile"; }

WebKitWebContext* create_outside_web_context(const fs::path& data_dir) {
  fs::path profile = outside_profile_directory(data_dir);
  // For a data folder /d the cookies land in /d/embedded-browser-profile/data/cookies.sqlite,
  // apart from /d/webview-data/cookies.sqlite.
  return context_in(profile / "data", profile / "cache");
}

}  // namespace mirandel::shell::gtk
