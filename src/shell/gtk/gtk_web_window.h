#pragma once
// WebWindow on GTK 3 + WebKitGTK: a top-level window holding one web view. Construct on the
// GTK thread; every WebWindow method may then be called from any thread (native work runs on
// the GTK thread, and the caller waits where it needs a result).
#include <webkit2/webkit2.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/web_window.h"

namespace mirandel::shell::gtk {

struct WindowOptions {
  std::string title;
  std::string url;
  int width = 1000;
  int height = 760;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  std::string background;  // "#RRGGBB"; empty: the engine's default
  // A hidden window is laid out at its size without ever being shown, keeps its timers at
  // full speed, answers page alerts itself, and hides instead of closing.
  bool hidden = false;
  bool focus_on_show = true;
  // Windows that show outside sites: a request for a new window (a sign-in pop-up) loads in
  // this window instead, and only http, https and about:blank may load, never our own page.
  bool outside_sites = false;
};

// A page script that could not run or threw; the text says why. After a navigation failed
// to reach its site it starts with "network error:".
class ScriptFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GtkWebWindow : public api::WebWindow {
 public:
  // `content` is the view's script and message handler set; null gives it a fresh empty one.
  GtkWebWindow(WebKitWebContext* context, WebKitUserContentManager* content, const WindowOptions& options);
  ~GtkWebWindow() override;
  GtkWebWindow(const GtkWebWindow&) = delete;
  GtkWebWindow& operator=(const GtkWebWindow&) = delete;

  void load_url(const std::string& url) override;
  std::string current_url() override;
  // The script is one expression (a trailing semicolon is allowed); a Promise is awaited.
  // Statement lists also work and give the value of their last statement, without awaiting.
  Json evaluate_script(const std::string& script, double timeout_seconds = 20.0) override;
  // As evaluate_script, in the script world named `world` (empty: the page's own), answering
  // the value as JSON text for the caller to decode within its own bounds. A script that
  // throws, cannot run, or gives no answer in time is a ScriptFailure, and so is any script
  // while the last navigation failed to reach its site.
  std::string evaluate_script_text(const std::string& script, double timeout_seconds, const std::string& world);
  void run_script(const std::string& script) override;
  void show() override;
  void hide() override;
  void set_title(const std::string& title) override;
  void toggle_fullscreen() override;
  void on_loaded(std::function<void()> handler) override;
  std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override;
  std::optional<std::string> save_file_dialog(const std::string& title, const std::string& suggested_name,
                                              const std::vector<api::FileFilter>& filters) override;

  // GTK thread only from here on.
  WebKitWebView* view() const { return view_; }
  // Called once when the window has been closed (destroyed).
  void on_closed(std::function<void()> handler);
  // Navigations of the view (in any frame) to an address `allowed` refuses are dropped.
  void restrict_navigation(std::function<bool(const std::string& uri)> allowed);
  // Before the window shows: `layout` gets the view, taken out of the window, and answers
  // the widget the window holds instead (one that holds the view, such as a splitter).
  void lay_out_view(const std::function<GtkWidget*(GtkWidget* view)>& layout);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested_name, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);

  // Runs one script in `world` (empty: the page's own); false when no answer came in time.
  // `value` is the answer's JSON text; `error` is set when the script failed.
  bool evaluate(const std::string& script, double timeout_seconds, const std::string& world, std::string& value,
                std::string& error);
  std::optional<std::vector<std::string>> run_chooser(const std::string& title, GtkFileChooserAction action,
                                                      const std::string& suggested_name,
                                                      const std::vector<api::FileFilter>& filters, bool multiple);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool focus_on_show_ = true;
  bool outside_sites_ = false;
  bool fullscreen_ = false;
  bool closed_ = false;
  std::function<bool(const std::string&)> navigation_allowed_;
  std::vector<std::function<void()>> closed_handlers_;

  std::mutex mutex_;  // guards the members below, read from any thread
  std::string uri_;
  std::string load_failure_;  // why the last navigation did not reach its site; empty when it did
  std::vector<std::function<void()>> loaded_handlers_;
};

}  // namespace mirandel::shell::gtk
