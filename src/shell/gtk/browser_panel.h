#pragma once
// The docked browser panel on GTK 3 + WebKitGTK: the main window holds a splitter with the
// page on its left and, while docked, the panel on its right: a toolbar (back, forward,
// reload, home, the address box, close) over a web view of the outside-sites profile. The
// panel's view shows public web pages only: every navigation, redirect and pop-up is checked,
// pop-ups load in place, dialogs, downloads and permission requests are refused, and it has
// neither file access nor the bridge.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "api/browser_panel.h"
#include "shell/gtk/gtk_web_window.h"

namespace mirandel::shell::gtk {

class BrowserPanel : public api::BrowserPanel {
 public:
  // GTK thread, before the main window shows: puts the splitter into `main_window` with its
  // page on the left. The panel's own view, made in `outside_context` (which must outlive
  // the panel), is built when the panel is first shown; `home_url` is the home button's page.
  BrowserPanel(GtkWebWindow& main_window, WebKitWebContext* outside_context, std::string home_url);
  ~BrowserPanel() override;
  BrowserPanel(const BrowserPanel&) = delete;
  BrowserPanel& operator=(const BrowserPanel&) = delete;

  bool post(std::function<void()> work) override;
  void show(const std::string& url) override;
  void back() override;
  void forward() override;
  void reload() override;
  void release_and_hide() override;
  void on_close_requested(std::function<void()> handler) override;

 private:
  void build();
  GtkWidget* build_toolbar();
  GtkWidget* toolbar_button(const char* text, const char* name, int width, GCallback clicked);
  // The resize rule of api::panel_width, applied to the splitter, and the zoom that goes with it.
  void apply_layout();
  void navigate(const std::string& address);

  static void on_back(GtkButton*, gpointer);
  static void on_forward(GtkButton*, gpointer);
  static void on_reload(GtkButton*, gpointer);
  static void on_home(GtkButton*, gpointer);
  static void on_close(GtkButton*, gpointer);
  static void on_address_entered(GtkEntry*, gpointer);
  static void on_splitter_allocated(GtkWidget*, GdkRectangle*, gpointer);
  static void on_splitter_moved(GObject*, GParamSpec*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);

  WebKitWebContext* context_;
  const std::string home_url_;
  std::function<void()> close_requested_;
  GtkWidget* splitter_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* address_box_ = nullptr;
  WebKitWebView* view_ = nullptr;  // null until the panel is first shown
  int width_ = 0;                  // the panel's width as the resize rule last set it
  bool showing_ = false;           // being shown: the next layout recomputes the width
  bool applying_ = false;          // the rule is moving the splitter itself
};

}  // namespace mirandel::shell::gtk
