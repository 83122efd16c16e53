#pragma once
// The window seam: what the program needs from a desktop web-view window. The GTK/WebKit
// back end lives in shell/gtk; the headless driver and tests use a scripted one. Every
// method may be called from any thread; back ends post native work to their UI thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace mirandel::api {

struct FileFilter {
  std::string name;                   // e.g. "文档"
  std::vector<std::string> patterns;  // e.g. {"*.pdf", "*.docx"}
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;

  virtual void load_url(const std::string& url) = 0;
  // The address the window shows now ("" before anything loaded).
  virtual std::string current_url() = 0;
  // Runs a script in the page and returns its value as JSON (null when it has none or the
  // script failed or did not finish within the time limit). A Promise is awaited.
  virtual Json evaluate_script(const std::string& script, double timeout_seconds = 20.0) = 0;
  // Runs a script without waiting for its value (pushes into the page).
  virtual void run_script(const std::string& script) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void toggle_fullscreen() = 0;
  // Called on every finished page load.
  virtual void on_loaded(std::function<void()> handler) = 0;

  // Native file dialogs, owned by this window. Nothing when the user cancelled.
  virtual std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                                   const std::vector<FileFilter>& filters,
                                                                   bool multiple) = 0;
  virtual std::optional<std::string> save_file_dialog(const std::string& title, const std::string& suggested_name,
                                                      const std::vector<FileFilter>& filters) = 0;
};

// Holds the main window for the services that need it (file dialogs, pushes into the page).
// Start-up attaches the window before the page can call; until then it is absent.
class WindowSlot {
 public:
  void attach(std::shared_ptr<WebWindow> window) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = std::move(window);
  }
  std::shared_ptr<WebWindow> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<WebWindow> window_;
};

}  // namespace mirandel::api
