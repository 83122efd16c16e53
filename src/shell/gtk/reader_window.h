#pragma once
// The hidden reader window as full-text retrieval drives it: a lazily made web view in the
// outside-sites profile. It never shows our page or reaches the bridge; dialogs and downloads
// are refused, pop-ups load in place, and every navigation, redirects included, must be a
// public web address (or about:blank).
#include <atomic>
#include <memory>
#include <mutex>

#include "api/reader_window.h"
#include "shell/gtk/lazy_web_window.h"

namespace mirandel::shell::gtk {

class ReaderWindow : public api::ReaderWindow {
 public:
  // `window` should be made with reader_window_options() in the outside-sites profile.
  explicit ReaderWindow(std::shared_ptr<LazyWebWindow> window) : window_(std::move(window)) {}

  void load_url(const std::string& url) override;
  Json evaluate_script(const std::string& script, double timeout_seconds) override;
  void show() override;
  void hide() override;
  void set_title(const std::string& title) override;
  void on_page_loaded(std::function<void()> handler) override;

 private:
  // Puts the address check on the window before anything reaches it.
  void guard();

  std::shared_ptr<LazyWebWindow> window_;
  std::once_flag guarded_;
  // Set when a navigation since the last load_url was refused. The view then still holds the
  // previous document, which must not be read as the new address's page.
  std::shared_ptr<std::atomic<bool>> refused_ = std::make_shared<std::atomic<bool>>(false);
};

// The reader window's options: hidden, titled "论文全文阅读器", 1000 × 760, loading nothing
// until the first fetch, outside sites only.
WindowOptions reader_window_options();

// Whether the reader window may navigate to `uri`.
bool reader_may_navigate(const std::string& uri);

}  // namespace mirandel::shell::gtk
