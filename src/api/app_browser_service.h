#pragma once
// The docked in-app browser for the page: opening a public address in the panel beside the
// page, its history actions, and closing it. Calls arrive on bridge threads; the native work
// is posted to the panel's UI thread, and a request number lets the last open or close win:
// posted work that finds a newer number does nothing.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/browser_panel.h"
#include "api/docked_browser.h"
#include "api/web_window.h"
#include "core/json.h"

namespace mirandel::api {

class AppBrowserService : public DockedBrowser {
 public:
  // `main_window` receives the page event when the panel closes; `home_url` is the start
  // and home page.
  AppBrowserService(std::shared_ptr<WindowSlot> main_window, std::string home_url);

  // Gives the service its panel; start-up calls it once on a desktop. Without one, opening
  // answers that the browser could not be set up.
  void attach_panel(std::shared_ptr<BrowserPanel> panel);

  // `bounds` (the page's rectangle for the panel) is accepted and ignored: the panel's place
  // is native.
  Json open_in_app_browser(const std::string& url, const Json& bounds = nullptr);
  Json sync_app_browser(const Json& bounds = nullptr);
  Json browser_back();
  Json browser_forward();
  Json browser_reload();
  Json close_app_browser();

  Json open(const std::string& url) override;
  bool dock_for_login(const std::string& url) override;
  Json close() override;
  void on_closed(std::function<void()> listener) override;

 private:
  // Posts the docking under request number `request`; false when there is no panel or main
  // window, or the work could not be posted.
  bool dock(const std::string& url, long long request);
  Json history_action(void (BrowserPanel::*action)(), const char* done_message);
  std::shared_ptr<BrowserPanel> panel() const;

  std::shared_ptr<WindowSlot> main_window_;
  const std::string home_url_;

  mutable std::recursive_mutex mutex_;  // the browser lock: guards the members below
  std::shared_ptr<BrowserPanel> panel_;
  long long request_ = 0;
  std::string url_;
  bool docked_ = false;
  bool created_ = false;  // the panel has been shown once
  std::vector<std::function<void()>> closed_listeners_;
};

}  // namespace mirandel::api
