/*
 * Runs the browser panel docked beside the main page: opening, history steps and closing. Work on
 * the panel is posted to it rather than run directly, so an `ok` answer means the work was queued,
 * not that it has finished. The mutex guards the address, the flags, the panel pointer, the
 * listeners and a request counter. Opening and closing both raise that counter, which lets a
 * queued show notice that it has been overtaken.
 */
#include "api/app_browser_service.h"

#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::api {

namespace {

const char* const CLOSED_EVENT = "mirandel-browser-closed";

Json failure(const char* message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["message"] = message;
  return answer;
}

}  // namespace

// `url_` copies the member `home_url_` because the parameter has already been moved from; this
// needs `home_url_` declared before `url_`.
AppBrowserService::AppBrowserService(std::shared_ptr<WindowSlot> main_window, std::string home_url)
    : main_window_(std::move(main_window)), home_url_(std::move(home_url)), url_(home_url_) {}

// The panel must not be null, and the callback holds a plain `this`, so the service has to outlive
// the panel's use of it.
void AppBrowserService::attach_panel(std::shared_ptr<BrowserPanel> panel) {
  // The panel's own close button closes as the page's close does.
  panel->on_close_requested([this] { close(); });
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  panel_ = std::move(panel);
}

std::shared_ptr<BrowserPanel> AppBrowserService::panel() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return panel_;
}

Json AppBrowserService::open_in_app_browser(const std::string& url, const Json&) { return open(url); }

Json AppBrowserService::open(const std::string& url) {
  try {
    std::string address = text::trim(url);
    // A blank address means the home page, which then passes through the same address check as a
    // given one.
    if (address.empty()) address = home_url_;
    if (!url::is_safe_browser_url(address)) return failure("仅支持公开的 HTTP(S) 网页地址");
    if (!main_window_->get()) return failure("内置浏览器尚未准备完成，请重启客户端后重试");
    bool docked = false;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      url_ = address;
      // The number is raised and handed on under one lock, so no other open or close can slip in
      // between.
      docked = dock(address, ++request_);
    }
    if (!docked) return failure("内置浏览器初始化失败，请重启客户端后重试");
    Json answer = Json::object();
    answer["ok"] = true;
    answer["url"] = address;
    answer["mode"] = "docked";
    answer["message"] = "已在论文研究页右侧打开";
    return answer;
  } catch (const std::exception& error) {
    log::warning(std::string("opening the in-app browser failed: ") + error.what());
    return failure("无法打开内置浏览器，请稍后重试");
  }
}

bool AppBrowserService::dock_for_login(const std::string& url) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  url_ = url;
  return dock(url, ++request_);
}

// Returns whether the work was posted. The lambda holds its own reference to the panel, which
// keeps it alive until the work has run.
bool AppBrowserService::dock(const std::string& url, long long request) {
  std::shared_ptr<BrowserPanel> docking = panel();
  if (!docking || !main_window_->get()) return false;
  return docking->post([this, docking, url, request] {
    // Held while the panel is laid out, so a close arriving meanwhile waits and then wins.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Drops a show that was overtaken: opened as request 1, then closed, which makes `request_` 2,
    // the queued work sees 1 against 2 and returns. A request of 0 would skip the comparison.
    if (request != 0 && request != request_) return;
    docking->show(url);
    // Stays true after a close, whereas `docked_` is reset; it records that the panel has been
    // shown at least once and so can be navigated or released.
    created_ = true;
    docked_ = true;
  });
}

Json AppBrowserService::sync_app_browser(const Json&) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json answer = Json::object();
  answer["ok"] = docked_;
  answer["mode"] = docked_ ? "docked" : "window";
  return answer;
}

Json AppBrowserService::browser_back() { return history_action(&BrowserPanel::back, "已返回上一页"); }

Json AppBrowserService::browser_forward() { return history_action(&BrowserPanel::forward, "已前进到下一页"); }

Json AppBrowserService::browser_reload() { return history_action(&BrowserPanel::reload, "已刷新当前页面"); }

Json AppBrowserService::history_action(void (BrowserPanel::*action)(), const char* done_message) {
  std::shared_ptr<BrowserPanel> target;
  std::string address;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (created_) target = panel_;
    // The address last asked for through open or dock_for_login, not the one the history step
    // leads to.
    address = url_;
  }
  if (!target || !main_window_->get()) return failure("内置浏览器尚未准备完成");
  try {
    // A refused post is thrown so that it shares the log line and answer of a post that raises.
    if (!target->post([target, action] { ((*target).*action)(); })) {
      throw std::runtime_error("the panel's work could not be posted");
    }
  } catch (const std::exception& error) {
    log::warning(std::string("in-app browser history action failed: ") + error.what());
    return failure("内置浏览器当前页面还未准备完成");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["url"] = address;
  answer["message"] = done_message;
  return answer;
}

Json AppBrowserService::close_app_browser() { return close(); }

Json AppBrowserService::close() {
  Json answer = Json::object();
  try {
    std::shared_ptr<BrowserPanel> closing;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      // Done even when no panel has been shown yet: a first show still waiting in the queue is
      // thereby cancelled.
      ++request_;
      docked_ = false;
      if (created_) closing = panel_;
    }
    if (!closing) {
      answer["ok"] = true;
      answer["message"] = "内置浏览器已关闭";
    } else {
      std::shared_ptr<WebWindow> page = main_window_->get();
      bool posted = closing->post([closing, page] {
        closing->release_and_hide();
        if (!page) return;
        // Caught here because this runs as posted work, where the outer handler may no longer be
        // active.
        try {
          page->push(CLOSED_EVENT, Json::object());
        } catch (const std::exception& error) {
          log::warning(std::string("telling the page the browser closed failed: ") + error.what());
        }
      });
      if (!posted) throw std::runtime_error("the panel's work could not be posted");
      answer["ok"] = true;
      answer["message"] = "内置浏览器已关闭并释放当前网页";
    }
  } catch (const std::exception& error) {
    log::warning(std::string("closing the in-app browser failed: ") + error.what());
    answer = failure("无法关闭内置浏览器");
  }
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Copied so the listeners run without this lock, and one that registers another does not alter
    // the list being walked. They run after a failed close too.
    listeners = closed_listeners_;
  }
  for (auto& listener : listeners) listener();
  return answer;
}

void AppBrowserService::on_closed(std::function<void()> listener) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  closed_listeners_.push_back(std::move(listener));
}

}  // namespace mirandel::api
