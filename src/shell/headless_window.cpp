/*
 * Stands in for a real window by remembering the last address and recording scripts instead of
 * running them. One mutex guards both, so pushes may come from several threads, while the dialog
 * answers are fixed at construction and need no lock.
 */
#include "shell/headless_window.h"

namespace mirandel::shell {

HeadlessWindow::HeadlessWindow(std::vector<std::string> chosen, bool cancel)
    : chosen_(std::move(chosen)), cancel_(cancel) {}

void HeadlessWindow::load_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_ = url;
}

std::string HeadlessWindow::current_url() {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

Json HeadlessWindow::evaluate_script(const std::string& script, double) {
  // The mutex is not recursive, so it must not be held here: run_script locks it itself.
  run_script(script);
  return nullptr;
}

void HeadlessWindow::run_script(const std::string& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  pushed_.push_back(script);
}

std::optional<std::vector<std::string>> HeadlessWindow::open_file_dialog(const std::string&,
                                                                         const std::vector<api::FileFilter>&,
                                                                         bool multiple) {
  // With chosen paths a and b, a single choice answers {a} and a multiple one {a, b}. An empty
  // list counts as a cancel, which also keeps front() valid.
  if (cancel_ || chosen_.empty()) return std::nullopt;
  if (!multiple) return std::vector<std::string>{chosen_.front()};
  return chosen_;
}

std::optional<std::string> HeadlessWindow::save_file_dialog(const std::string&, const std::string&,
                                                            const std::vector<api::FileFilter>&) {
  if (cancel_ || chosen_.empty()) return std::nullopt;
  return chosen_.front();
}

std::vector<std::string> HeadlessWindow::pushed_scripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can read it while more scripts arrive.
  return pushed_;
}

// Throwing at the first load ends a search before it waits for a page that never comes.
void HeadlessPortalWindow::load_url(const std::string&) { throw search::SiteLayoutChanged(PORTAL_NEEDS_DESKTOP); }

std::string HeadlessPortalWindow::evaluate_js(const std::string&, search::ScriptWorld) {
  throw search::SiteLayoutChanged(PORTAL_NEEDS_DESKTOP);
}

}  // namespace mirandel::shell
