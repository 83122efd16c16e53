/*
 * Docks a second web view beside the main page and fits its width and zoom to the window. The
 * constructor only puts an empty panel into a splitter; the first show() builds the toolbar and
 * the view, and until then back, forward, reload and the layout do nothing. show() and the
 * splitter's signals lead to apply_layout(), where showing_ asks for a fresh width and applying_
 * keeps the rule from reacting to its own move. Loads from the address box, the home button, a
 * caller or a link are judged by on_decide_policy.
 */
#include "shell/gtk/browser_panel.h"

#include <thread>
#include <utility>

#include "core/url.h"
#include "shell/gtk/ui_thread.h"

namespace mirandel::shell::gtk {

namespace {

// The splitter's handle; the same width is in the style sheet below.
constexpr int SPLITTER_WIDTH = 5;
// Toolbar columns (each holds a button with 2 pixels of margin on either side).
constexpr int NAVIGATION_COLUMN = 38;
constexpr int HOME_COLUMN = 72;
constexpr int CLOSE_COLUMN = 40;
// Taken off the column width by toolbar_button(): a 38 pixel column gets a button of 34, and the
// style sheet's margin of 2 on each side fills the rest.
constexpr int BUTTON_MARGINS = 4;

const char* const PANEL_STYLE = R"css(
#MirandelBrowserSplitter > separator {
  min-width: 5px; background-color: #8b6be8; background-image: none;
}
#MirandelEmbeddedBrowserPanel { background-color: #171420; }
#MirandelBrowserToolbar {
  background-color: #211d2c; padding: 7px 7px 6px 7px; min-height: 33px;
}
#MirandelBrowserToolbar button {
  margin: 0 2px; padding: 0; min-height: 0; border-radius: 0; border: 1px solid #5b4d70;
  background-color: #30283d; background-image: none; color: #f0c6df; box-shadow: none; text-shadow: none;
}
#MirandelBrowserToolbar button:hover { background-color: #3d3350; }
#MirandelBrowserToolbar entry {
  margin: 2px 5px 1px 5px; min-height: 0; border-radius: 0; border: 1px solid #5b4d70;
  background-color: #15121c; background-image: none; color: #f5eef7; caret-color: #f5eef7; box-shadow: none;
}
)css";

// The provider applies to the whole screen, so each selector in the sheet starts from a widget
// name set in this file; other widgets keep their look.
void install_style() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, PANEL_STYLE, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void set_accessible_name(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
  gtk_widget_set_tooltip_text(widget, name);
}

// What the panel's view may show: public web pages, and the blank page it rests on.
bool may_show(const char* uri) { return uri && (g_strcmp0(uri, "about:blank") == 0 || url::is_safe_browser_url(uri)); }

// Fits navigation and new-window decisions, which share this decision type; a response decision
// needs a different cast. The string belongs to the request, so it is neither freed here nor kept
// after the handler returns.
const char* requested_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

}  // namespace

BrowserPanel::BrowserPanel(GtkWebWindow& main_window, WebKitWebContext* outside_context, std::string home_url)
    : context_(outside_context), home_url_(std::move(home_url)) {
  install_style();
  splitter_ = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_name(splitter_, "MirandelBrowserSplitter");
  panel_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(panel_, "MirandelEmbeddedBrowserPanel");
  gtk_widget_set_size_request(panel_, api::PANEL_MIN_WIDTH, -1);
  main_window.lay_out_view([this](GtkWidget* page) {
    gtk_paned_pack1(GTK_PANED(splitter_), page, TRUE, TRUE);
    // The page takes every change of the window's width; the rule then fits the panel.
    gtk_paned_pack2(GTK_PANED(splitter_), panel_, FALSE, FALSE);
    return splitter_;
  });
  // Both signals are needed: size-allocate follows the window's width, notify::position follows
  // the user dragging the handle.
  g_signal_connect(splitter_, "size-allocate", G_CALLBACK(on_splitter_allocated), this);
  g_signal_connect(splitter_, "notify::position", G_CALLBACK(on_splitter_moved), this);
}

BrowserPanel::~BrowserPanel() {
  // The panel lives as long as the main window; should it go first, it stops listening.
  g_signal_handlers_disconnect_by_data(splitter_, this);
  // build() connects to the view and to the context together, so view_ tells whether there is
  // anything to disconnect from either. The context outlives the panel and would otherwise call
  // back with a dead pointer.
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(context_, this);
  }
}

// The other methods touch widgets directly, so work from another thread has to come through here.
// The result does not say that the work has run.
bool BrowserPanel::post(std::function<void()> work) {
  gtk::post(std::move(work));
  return true;
}

void BrowserPanel::on_close_requested(std::function<void()> handler) { close_requested_ = std::move(handler); }

void BrowserPanel::build() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Outside pages never read the user's files.
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A content manager of its own: no script or message handler of our page is ever in it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                       "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

  gtk_box_pack_start(GTK_BOX(panel_), build_toolbar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(panel_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // show_all also shows the panel itself, hence the hide that follows. The children stay marked
  // visible, so show() need only show panel_.
  gtk_widget_show_all(panel_);
  gtk_widget_hide(panel_);
}

GtkWidget* BrowserPanel::build_toolbar() {
  GtkWidget* toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(toolbar, "MirandelBrowserToolbar");
  GtkBox* row = GTK_BOX(toolbar);
  gtk_box_pack_start(row, toolbar_button("‹", "后退", NAVIGATION_COLUMN, G_CALLBACK(on_back)), FALSE, TRUE, 0);
  gtk_box_pack_start(row, toolbar_button("›", "前进", NAVIGATION_COLUMN, G_CALLBACK(on_forward)), FALSE, TRUE, 0);
  gtk_box_pack_start(row, toolbar_button("↻", "刷新", NAVIGATION_COLUMN, G_CALLBACK(on_reload)), FALSE, TRUE, 0);
  gtk_box_pack_start(row, toolbar_button("百度", "百度首页", HOME_COLUMN, G_CALLBACK(on_home)), FALSE, TRUE, 0);
  address_box_ = gtk_entry_new();
  set_accessible_name(address_box_, "网页地址");
  gtk_entry_set_input_purpose(GTK_ENTRY(address_box_), GTK_INPUT_PURPOSE_URL);
  gtk_widget_set_hexpand(address_box_, TRUE);
  g_signal_connect(address_box_, "activate", G_CALLBACK(on_address_entered), this);
  gtk_box_pack_start(row, address_box_, TRUE, TRUE, 0);
  gtk_box_pack_start(row, toolbar_button("×", "关闭内置浏览器", CLOSE_COLUMN, G_CALLBACK(on_close)), FALSE, TRUE, 0);
  return toolbar;
}

GtkWidget* BrowserPanel::toolbar_button(const char* text, const char* name, int width, GCallback clicked) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // The toolbar is for the mouse; the keyboard stays with the page and the address box.
  gtk_widget_set_can_focus(button, FALSE);
  gtk_widget_set_size_request(button, width - BUTTON_MARGINS, -1);
  set_accessible_name(button, name);
  g_signal_connect(button, "clicked", clicked, this);
  return button;
}

// The panel must be visible and showing_ set before apply_layout(), which returns early for a
// hidden panel and would otherwise measure the old handle position. An empty url docks the panel
// with whatever page and address text it already holds.
void BrowserPanel::show(const std::string& url) {
  if (!view_) build();
  showing_ = true;
  gtk_widget_show(panel_);
  apply_layout();
  if (url.empty()) return;
  gtk_entry_set_text(GTK_ENTRY(address_box_), url.c_str());
  navigate(url);
}

void BrowserPanel::navigate(const std::string& address) { webkit_web_view_load_uri(view_, address.c_str()); }

void BrowserPanel::back() {
  if (view_ && webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
}

void BrowserPanel::forward() {
  if (view_ && webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
}

void BrowserPanel::reload() {
  if (view_) webkit_web_view_reload(view_);
}

// Hiding the widget alone would leave the site loaded, with its scripts and sound, so the blank
// page replaces it. The view is kept for the next show().
void BrowserPanel::release_and_hide() {
  if (!view_) return;
  webkit_web_view_stop_loading(view_);
  webkit_web_view_load_uri(view_, "about:blank");
  gtk_widget_hide(panel_);
}

void BrowserPanel::apply_layout() {
  if (!view_ || !gtk_widget_get_visible(panel_)) return;
  int client = gtk_widget_get_allocated_width(splitter_);
  // Not laid out yet: the allocation that follows applies the rule.
  if (client <= 1) return;
  // While the panel is being shown, 0 stands in for its width, because the handle does not reflect
  // it yet. Otherwise the width is measured: with a client width of 1200 and the handle at 795 it
  // is 1200 - 795 - 5 = 400. If the rule then answers 450, the handle moves to 1200 - 450 - 5 =
  // 745.
  int current = showing_ ? 0 : client - gtk_paned_get_position(GTK_PANED(splitter_)) - SPLITTER_WIDTH;
  width_ = api::panel_width(client, current, showing_);
  // Cleared only after a width was computed. The early returns above leave it set, so the
  // allocation that follows still treats the panel as being shown.
  showing_ = false;
  int position = client - width_ - SPLITTER_WIDTH;
  // Setting the position emits notify::position, which would lead straight back here through
  // on_splitter_moved; applying_ breaks that circle. An unchanged position is not set again.
  if (gtk_paned_get_position(GTK_PANED(splitter_)) != position) {
    applying_ = true;
    gtk_paned_set_position(GTK_PANED(splitter_), position);
    applying_ = false;
  }
  webkit_web_view_set_zoom_level(view_, api::panel_zoom(width_));
}

void BrowserPanel::on_back(GtkButton*, gpointer data) { static_cast<BrowserPanel*>(data)->back(); }

void BrowserPanel::on_forward(GtkButton*, gpointer data) { static_cast<BrowserPanel*>(data)->forward(); }

void BrowserPanel::on_reload(GtkButton*, gpointer data) { static_cast<BrowserPanel*>(data)->reload(); }

void BrowserPanel::on_home(GtkButton*, gpointer data) {
  auto* self = static_cast<BrowserPanel*>(data);
  gtk_entry_set_text(GTK_ENTRY(self->address_box_), self->home_url_.c_str());
  self->navigate(self->home_url_);
}

void BrowserPanel::on_close(GtkButton*, gpointer data) {
  auto* self = static_cast<BrowserPanel*>(data);
  // The button does not hide the panel itself, it just reports the wish to whoever registered a
  // handler.
  if (!self->close_requested_) return;
  // Off the GTK thread: whoever listens for the close may wait on a lock held by a thread
  // that is itself waiting for the GTK thread.
  std::thread(self->close_requested_).detach();
}

// Text for which typed_address() gives an empty string is ignored and the current page stays.
void BrowserPanel::on_address_entered(GtkEntry* entry, gpointer data) {
  std::string address = api::typed_address(gtk_entry_get_text(entry));
  if (!address.empty()) static_cast<BrowserPanel*>(data)->navigate(address);
}

void BrowserPanel::on_splitter_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<BrowserPanel*>(data)->apply_layout();
}

void BrowserPanel::on_splitter_moved(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserPanel*>(data);
  if (!self->applying_) self->apply_layout();
}

// FALSE leaves the decision to WebKit, which goes ahead. Each break ends in the refusal at the
// bottom, where TRUE says the matter is settled, so a decision type not listed here is refused
// too.
gboolean BrowserPanel::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      // Links, scripts, form posts, frames and every redirect step alike.
      if (may_show(requested_uri(decision))) return FALSE;
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A pop-up (often a sign-in) loads in the panel instead.
      const char* uri = requested_uri(decision);
      if (may_show(uri)) webkit_web_view_load_uri(view, uri);
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
      // What the view cannot show would become a download.
      if (may_show(uri) && webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
      break;
    }
    default:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean BrowserPanel::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // No page in the panel talks to the user through dialogs; leaving a page is never held up.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  // TRUE keeps WebKit from showing a dialog of its own; the script goes on at once, with confirm()
  // giving false and prompt() null.
  return TRUE;
}

gboolean BrowserPanel::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void BrowserPanel::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // The signal belongs to the context and fires for downloads of any view in it, so downloads of
  // other views are left to their own handlers.
  if (webkit_download_get_web_view(download) == static_cast<BrowserPanel*>(data)->view_) {
    webkit_download_cancel(download);
  }
}

}  // namespace mirandel::shell::gtk
