#include "shell/gtk/lazy_web_window.h"

#include <utility>

#include "shell/gtk/ui_thread.h"

namespace mirandel::shell::gtk {

LazyWebWindow::LazyWebWindow(WebKitWebContext* context, WindowOptions options)
    : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))), options_(std::move(options)) {}

LazyWebWindow::~LazyWebWindow() {
  // The window, when made, takes its widgets down on the GTK thread; the context goes there too.
  WebKitWebContext* context = context_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_.reset();
  }
  post([context] { g_object_unref(context); });
}

bool LazyWebWindow::created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_ != nullptr;
}

GtkWebWindow& LazyWebWindow::native() { return *create(); }

std::shared_ptr<GtkWebWindow> LazyWebWindow::create() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_) return window_;
  }
  // Only the GTK thread makes windows, so no second one can be made meanwhile; the lock is
  // not held while the engine works, since a handler could call back into this window.
  auto made = std::make_shared<GtkWebWindow>(context_, nullptr, options_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Attached before the loop turns again, so no load can finish unseen.
  for (auto& handler : loaded_handlers_) made->on_loaded(std::move(handler));
  loaded_handlers_.clear();
  window_ = made;
  return window_;
}

std::shared_ptr<GtkWebWindow> LazyWebWindow::window() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_) return window_;
  }
  if (on_ui_thread()) return create();
  // Without a loop nothing would run the work and the caller would wait for ever.
  if (!loop_running()) return nullptr;
  return call([this] { return create(); });
}

void LazyWebWindow::forward(std::function<void(GtkWebWindow&)> work) {
  std::shared_ptr<GtkWebWindow> made;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    made = window_;
  }
  if (made) {
    work(*made);
    return;
  }
  // Posted work runs in order, so calls made before and after creation keep their order.
  post([this, work = std::move(work)] { work(*create()); });
}

void LazyWebWindow::load_url(const std::string& url) {
  forward([url](GtkWebWindow& window) { window.load_url(url); });
}

std::string LazyWebWindow::current_url() {
  auto made = window();
  return made ? made->current_url() : std::string();
}

Json LazyWebWindow::evaluate_script(const std::string& script, double timeout_seconds) {
  auto made = window();
  // No loop to run it: an eager window would wait out the time limit for the same null.
  return made ? made->evaluate_script(script, timeout_seconds) : Json();
}

std::string LazyWebWindow::evaluate_script_text(const std::string& script, double timeout_seconds,
                                                const std::string& world) {
  auto made = window();
  if (!made) throw ScriptFailure("the window toolkit is not running");
  return made->evaluate_script_text(script, timeout_seconds, world);
}

void LazyWebWindow::run_script(const std::string& script) {
  forward([script](GtkWebWindow& window) { window.run_script(script); });
}

void LazyWebWindow::show() {
  forward([](GtkWebWindow& window) { window.show(); });
}

void LazyWebWindow::hide() {
  forward([](GtkWebWindow& window) { window.hide(); });
}

void LazyWebWindow::set_title(const std::string& title) {
  forward([title](GtkWebWindow& window) { window.set_title(title); });
}

void LazyWebWindow::toggle_fullscreen() {
  forward([](GtkWebWindow& window) { window.toggle_fullscreen(); });
}

void LazyWebWindow::on_loaded(std::function<void()> handler) {
  std::shared_ptr<GtkWebWindow> made;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_) {
      loaded_handlers_.push_back(std::move(handler));
    } else {
      made = window_;
    }
  }
  if (made) made->on_loaded(std::move(handler));
}

std::optional<std::vector<std::string>> LazyWebWindow::open_file_dialog(const std::string& title,
                                                                        const std::vector<api::FileFilter>& filters,
                                                                        bool multiple) {
  auto made = window();
  if (!made) return std::nullopt;
  return made->open_file_dialog(title, filters, multiple);
}

std::optional<std::string> LazyWebWindow::save_file_dialog(const std::string& title, const std::string& suggested_name,
                                                           const std::vector<api::FileFilter>& filters) {
  auto made = window();
  if (!made) return std::nullopt;
  return made->save_file_dialog(title, suggested_name, filters);
}

}  // namespace mirandel::shell::gtk
