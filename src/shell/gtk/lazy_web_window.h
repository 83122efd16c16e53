#pragma once
// A WebWindow whose GtkWebWindow, with its web view and web process, is only built when some
// method is first used. Hidden windows that may never be needed then cost nothing at start.
// Every WebWindow method may be called from any thread, as on GtkWebWindow.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/web_window.h"
#include "shell/gtk/gtk_web_window.h"

namespace mirandel::shell::gtk {

class LazyWebWindow : public api::WebWindow {
 public:
  // Builds nothing yet; the window will be made in `context` with `options`.
  LazyWebWindow(WebKitWebContext* context, WindowOptions options);
  ~LazyWebWindow() override;
  LazyWebWindow(const LazyWebWindow&) = delete;
  LazyWebWindow& operator=(const LazyWebWindow&) = delete;

  void load_url(const std::string& url) override;
  std::string current_url() override;
  Json evaluate_script(const std::string& script, double timeout_seconds = 20.0) override;
  std::string evaluate_script_text(const std::string& script, double timeout_seconds, const std::string& world);
  void run_script(const std::string& script) override;
  void show() override;
  void hide() override;
  void set_title(const std::string& title) override;
  void toggle_fullscreen() override;
  // Handlers given before the window exists are attached when it is made.
  void on_loaded(std::function<void()> handler) override;
  std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override;
  std::optional<std::string> save_file_dialog(const std::string& title, const std::string& suggested_name,
                                              const std::vector<api::FileFilter>& filters) override;

  // Whether the window has been made.
  bool created() const;
  // GTK thread only: the window, made now when it does not exist yet.
  GtkWebWindow& native();

 private:
  // The window, made on the GTK thread and waited for; null only when called from another
  // thread while no loop runs to make it.
  std::shared_ptr<GtkWebWindow> window();
  // GTK thread only.
  std::shared_ptr<GtkWebWindow> create();
  // Runs `work` on the window without waiting, in call order with the other methods.
  void forward(std::function<void(GtkWebWindow&)> work);

  WebKitWebContext* context_;
  const WindowOptions options_;

  mutable std::mutex mutex_;  // guards the members below
  std::shared_ptr<GtkWebWindow> window_;
  std::vector<std::function<void()>> loaded_handlers_;  // until the window exists
};

}  // namespace mirandel::shell::gtk
