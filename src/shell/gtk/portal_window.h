#pragma once
// The hidden portal window as the portal search drives it: a lazily made web view that shows
// outside sites only, carries every call to the GTK thread and waits there for the answer.
#include <memory>

#include "search/korvane_adapter.h"
#include "shell/gtk/lazy_web_window.h"

namespace mirandel::shell::gtk {

class PortalWindow : public search::WindowLike {
 public:
  explicit PortalWindow(std::shared_ptr<LazyWebWindow> window) : window_(std::move(window)) {}

  void load_url(const std::string& url) override;
  // Scripts of the isolated world all run in one world of the portal's own.
  std::string evaluate_js(const std::string& script, search::ScriptWorld world) override;
  std::optional<std::string> get_current_url() override;
  void show() override;
  void hide() override;
  bool on_page_loaded(std::function<void()> handler) override;

 private:
  std::shared_ptr<LazyWebWindow> window_;
};

// The window options of the portal window: hidden, titled "Korvane 备用检索", 1000 × 760,
// blank until the first search.
WindowOptions portal_window_options();

}  // namespace mirandel::shell::gtk
