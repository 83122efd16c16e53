#include "shell/gtk/portal_window.h"

namespace mirandel::shell::gtk {

namespace {
// The page scripts are short and synchronous; a page that does not answer within this is
// treated as unreadable rather than holding the search's budget.
constexpr double SCRIPT_TIMEOUT_SECONDS = 5.0;
constexpr const char* PORTAL_SCRIPT_WORLD = "mirandel-portal";
}  // namespace

WindowOptions portal_window_options() {
  WindowOptions options;
  options.title = "Korvane 备用检索";
  options.width = 1000;
  options.height = 760;
  options.hidden = true;
  options.focus_on_show = true;
  options.outside_sites = true;
  return options;
}

void PortalWindow::load_url(const std::string& url) { window_->load_url(url); }

std::string PortalWindow::evaluate_js(const std::string& script, search::ScriptWorld world) {
  return window_->evaluate_script_text(script, SCRIPT_TIMEOUT_SECONDS,
                                       world == search::ScriptWorld::Isolated ? PORTAL_SCRIPT_WORLD : "");
}

std::optional<std::string> PortalWindow::get_current_url() {
  std::string current = window_->current_url();
  if (current.empty()) return std::nullopt;
  return current;
}

void PortalWindow::show() { window_->show(); }

void PortalWindow::hide() { window_->hide(); }

bool PortalWindow::on_page_loaded(std::function<void()> handler) {
  window_->on_loaded(std::move(handler));
  return true;
}

}  // namespace mirandel::shell::gtk
