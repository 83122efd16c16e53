#pragma once
// A window without a display, for the headless driver and tests: dialogs answer from a
// script given up front (the chosen paths, or cancel), page scripts do nothing.
#include <mutex>

#include "api/web_window.h"
#include "search/korvane_adapter.h"

namespace mirandel::shell {

// A window with nothing on screen: showing, titles, full screen and load events are no-ops.
class WindowWithoutDisplay : public api::WebWindow {
 public:
  void show() override {}
  void hide() override {}
  void set_title(const std::string&) override {}
  void toggle_fullscreen() override {}
  void on_loaded(std::function<void()>) override {}
};

class HeadlessWindow : public WindowWithoutDisplay {
 public:
  // `chosen`: the paths every open dialog answers with (a save dialog takes the first);
  // empty or `cancel` true: every dialog is cancelled.
  HeadlessWindow(std::vector<std::string> chosen, bool cancel);

  void load_url(const std::string& url) override;
  std::string current_url() override;
  Json evaluate_script(const std::string& script, double timeout_seconds) override;
  void run_script(const std::string& script) override;
  std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override;
  std::optional<std::string> save_file_dialog(const std::string& title, const std::string& suggested_name,
                                              const std::vector<api::FileFilter>& filters) override;

  // Scripts pushed into the page, in order (for tests of pushes such as streamed chat).
  std::vector<std::string> pushed_scripts();

 private:
  std::vector<std::string> chosen_;
  bool cancel_;
  std::mutex mutex_;
  std::string url_;
  std::vector<std::string> pushed_;
};

// The portal search's window where there is no browser to drive (the headless driver, the
// served page): every search ends at once, telling the user where the portal search works.
class HeadlessPortalWindow : public search::WindowLike {
 public:
  void load_url(const std::string& url) override;
  std::string evaluate_js(const std::string& script, search::ScriptWorld world) override;
  std::optional<std::string> get_current_url() override { return std::nullopt; }
  void show() override {}
  void hide() override {}
};

inline constexpr const char* PORTAL_NEEDS_DESKTOP = "Korvane 门户检索需要在桌面程序中使用";

}  // namespace mirandel::shell
