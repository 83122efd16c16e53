/*
 * Drives the reader's web view and keeps it on permitted addresses. The methods that load, show,
 * hide, title or run scripts first call guard(), which installs the navigation check once. That
 * check and evaluate_script share the refused flag, through which a blocked navigation turns
 * script answers into null.
 */
#include "shell/gtk/reader_window.h"

#include "core/http_client.h"
#include "core/log.h"
#include "core/url.h"
#include "shell/gtk/ui_thread.h"

namespace mirandel::shell::gtk {

namespace {
constexpr const char* READER_SCRIPT_WORLD = "mirandel-reader";
}  // namespace

WindowOptions reader_window_options() {
  WindowOptions options;
  options.title = "论文全文阅读器";
  options.width = 1000;
  options.height = 760;
  options.hidden = true;
  options.focus_on_show = false;
  options.outside_sites = true;
  return options;
}

bool reader_may_navigate(const std::string& uri) { return uri == "about:blank" || url::is_safe_browser_url(uri); }

void ReaderWindow::guard() {
  // Posted work runs in order, so the check is in place before any later call's work.
  std::call_once(guarded_, [this] {
    // The lambda holds its own shared pointers, so it stays valid if this object is gone before
    // the posted work runs.
    post([window = window_, refused = refused_] {
      window->native().restrict_navigation([refused](const std::string& uri) {
        if (reader_may_navigate(uri)) return true;
        log::warning("reader window: refused to open " + log::field(uri));
        *refused = true;
        return false;
      });
    });
  });
}

// The flag is cleared before the load starts; cleared afterwards, it could wipe out a refusal of
// this very address.
void ReaderWindow::load_url(const std::string& url) {
  guard();
  *refused_ = false;
  window_->load_url(url);
}

Json ReaderWindow::evaluate_script(const std::string& script, double timeout_seconds) {
  guard();
  if (*refused_) return Json();
  // A failed script call and an answer that is not JSON both end as null, like a refused page.
  try {
    // In a world of its own the page's scripts cannot redefine what the script calls.
    return http::parse_json_body(window_->evaluate_script_text(script, timeout_seconds, READER_SCRIPT_WORLD));
  } catch (const std::exception& error) {
    log::warning(std::string("reader window: the page script gave no answer: ") + error.what());
    return Json();
  }
}

void ReaderWindow::show() {
  guard();
  window_->show();
}

void ReaderWindow::hide() {
  guard();
  window_->hide();
}

void ReaderWindow::set_title(const std::string& title) {
  guard();
  window_->set_title(title);
}

void ReaderWindow::on_page_loaded(std::function<void()> handler) { window_->on_loaded(std::move(handler)); }

}  // namespace mirandel::shell::gtk
