#pragma once
// The window seam: what the program needs from a desktop web-view window. The GTK/WebKit
// back end lives in shell/gtk; the headless driver and tests use a scripted one. Every
// method may be called from any thread; back ends post native work to their UI thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/log.h"

namespace mirandel::api {

struct FileFilter {
  std::string name;                   // e.g. "文档"
  std::vector<std::string> patterns;  // e.g. {"*.pdf", "*.docx"}
};

// A push name becomes part of a script, so only plain identifiers and dashes may be one.
inline bool is_push_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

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
  // Hands `payload` to the page without waiting. The page listens for the functions
  // "dshStreamChunk" and "dshStreamDone" (streamed chat) and for the window event
  // "mirandel-browser-closed". A "dsh" name calls the page's function of that name when it
  // has one; any other name is dispatched as a CustomEvent on window with `payload` as its
  // detail. Back ends without a page to script (the served page) override it.
  virtual void push(const std::string& name, const Json& payload) {
    if (!is_push_name(name)) {
      log::error("push refused: not a plain name: " + log::field(name));
      return;
    }
    const std::string quoted = dump_compact(name);
    const std::string detail = dump_compact(payload);
    if (name.rfind("dsh", 0) == 0) {
      run_script("typeof window[" + quoted + "] === \"function\" && window[" + quoted + "](" + detail + ")");
    } else {
      run_script("window.dispatchEvent(new CustomEvent(" + quoted + ", {detail: " + detail + "}))");
    }
  }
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
