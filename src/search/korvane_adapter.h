#pragma once
// The Korvane portal as a search provider. The portal guards its data interfaces with browser
// checks, so the adapter drives the public explore page in a hidden browser window exactly as
// a user would and reads the result cards off the page. Every selector and page script of the
// site lives in this one component, so a change of the site touches nothing else.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "search/korvane_errors.h"
#include "search/paper_record.h"
#include "search/portal_address.h"

namespace mirandel::search {

// Where a page script runs. Scripts that read the page run in a script world of their own,
// beside the page's: they share its document but not its scripts' objects, so the page can
// neither redefine what they call nor reach what they build. Only the few that must call the
// page's own components run in the page's world; their answers are hints that a read from
// the isolated world confirms.
enum class ScriptWorld { Isolated, Page };

// What the adapter needs of a desktop web-view window. Calls come from the searching thread;
// the toolkit carries them to its window thread.
class WindowLike {
 public:
  virtual ~WindowLike() = default;
  // Starts navigating and returns at once.
  virtual void load_url(const std::string& url) = 0;
  // Runs one script expression in the current page, in `world`, and answers its value as JSON
  // text ("null" when it has none); throws an error whose text describes the cause when the
  // script cannot run.
  virtual std::string evaluate_js(const std::string& script, ScriptWorld world) = 0;
  // The current address, or nothing when the window cannot tell.
  virtual std::optional<std::string> get_current_url() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Windows that report finished navigations call `handler` (from any thread) each time one
  // has loaded, and answer true; the default offers no such notification.
  virtual bool on_page_loaded(std::function<void()> handler) {
    (void)handler;
    return false;
  }
};

// Time as the adapter waits on it: seconds on a monotonic scale, and a pause. Tests inject a
// clock whose pauses only move its time forward.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
};
std::shared_ptr<Clock> steady_clock();

// One result card as the portal shows it.
struct SearchResult {
  std::string title;
  std::string authors;
  std::string journal;
  std::string year;
  std::string abstract;
  std::string detail_url;
  std::string source = "Korvane";

  // The paper record of these fields; portal records carry no doi.
  Json to_record() const;
};

inline constexpr double DEFAULT_TIMEOUT_SECONDS = 30.0;

inline constexpr std::string_view SEARCH_INPUT_SELECTOR = "input[placeholder=\"发现你感兴趣的内容...\"]";
inline constexpr std::string_view RESULT_SELECTOR = ".ContentItem";
inline constexpr std::string_view SORT_INPUT_SELECTOR = "input[placeholder=\"请选择\"]";
inline constexpr std::string_view RESULT_TITLE_SELECTORS[] = {"[data-title]", ".ContentItem__titleText",
                                                              ".ContentItem__title"};
inline constexpr std::string_view RESULT_AUTHOR_SELECTORS[] = {".ContentItem__author", ".ContentItem__authors"};
inline constexpr std::string_view RESULT_META_SELECTORS[] = {".ContentItem__meta"};
inline constexpr std::string_view RESULT_ABSTRACT_SELECTORS[] = {".ContentItem__abstracts", ".ContentItem__abstract"};
inline constexpr std::string_view RESULT_CLICK_SELECTORS[] = {".ContentItem__titleText", ".ContentItem__title"};
inline constexpr std::string_view SORT_LABELS[] = {"综合排序", "时间排序", "相关排序"};
inline constexpr std::string_view NEWEST_FIRST_LABEL = "时间排序";
inline constexpr std::string_view SITE_CHANGED_HINT = "Korvane 网站结构可能已更新，请更新应用或稍后再试";

inline constexpr const char* SEARCH_BUSY = "已有检索正在进行，请稍候";
inline constexpr const char* LOGIN_REQUIRED_MESSAGE =
    "Korvane 当前要求先登录。请在已弹出的登录窗口中完成登录，登录成功后回到本软件重新搜索。";

// Twice the depth of the deepest answer of the page scripts (a list of card objects); an
// answer nested deeper is refused before it is decoded further.
inline constexpr int MAX_SCRIPT_ANSWER_DEPTH = 4;

// Polls of the waits, in seconds.
inline constexpr double CONDITION_POLL_SECONDS = 0.2;
inline constexpr double LOGIN_CHECK_INTERVAL_SECONDS = 1.0;
inline constexpr double RESULT_STATE_FIRST_PAUSE_SECONDS = 0.35;
inline constexpr double RESULT_STATE_POLL_SECONDS = 0.25;
inline constexpr double STABILITY_POLL_SECONDS = 0.4;
inline constexpr double PAGE_LOAD_POLL_SECONDS = 0.05;

class KorvaneAdapter : public SearchProvider {
 public:
  // `portal_url` is the portal's base address with its scheme (setting korvane_url): HTTPS, or
  // plain HTTP on a loopback host. `login_host` (setting korvane_login_host) is the sign-in
  // provider's host; empty means only the portal's own sign-in paths count as redirects.
  explicit KorvaneAdapter(std::string portal_url, std::string login_host = "",
                          double timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                          std::shared_ptr<Clock> clock = steady_clock());

  // Remembers the window and, when it offers the notification, listens for finished loads.
  void attach_window(std::shared_ptr<WindowLike> window);

  // Paper records, newest first, through `filter_usable_results`. Exclusive: a second search
  // while one runs fails at once with KorvaneError SEARCH_BUSY.
  Json search(const std::string& keyword, int limit = DEFAULT_SEARCH_RESULTS);
  // The provider contract; portal results are always newest first, so `sort` is not used.
  Json search(const std::string& keyword, int limit, const std::string& sort) override;

  // The explore page (base + "/explore"); empty while the portal address is unusable.
  std::string explore_url() const { return portal_.explore_url(); }
  double timeout_seconds() const { return timeout_seconds_; }

  // HTTPS (HTTP on loopback), the portal's host with or without "www.", its port, and a path
  // under "/articles/"; anything unparsable is false.
  bool is_safe_korvane_url(std::string_view value) const;
  // The sign-in provider's host or a name under it, or a sign-in path on the portal's host.
  bool is_login_redirect_url(std::string_view value) const;
  // A raw card object from the page as a result; nothing when it is not an object or has no title.
  std::optional<SearchResult> normalize_result(const Json& raw) const;

 private:
  Json _search(const std::string& keyword, int limit, WindowLike& window);
  // The script's answer, decoded within MAX_SCRIPT_ANSWER_DEPTH.
  Json _evaluate(WindowLike& window, const std::string& script, ScriptWorld world = ScriptWorld::Isolated);
  void _check_login(WindowLike& window);
  // Polls `met` until it holds, looking for the sign-in page meanwhile.
  void _wait_for(WindowLike& window, const std::function<bool()>& met, double deadline, const std::string& message);
  void _wait_for(WindowLike& window, const std::string& script, double deadline, const std::string& message);
  void _wait_for_page_load(double deadline);
  std::string _wait_for_result_state(WindowLike& window, const std::string& keyword, double deadline);
  void _switch_to_newest_first(WindowLike& window, double deadline);
  void _wait_until_stable(WindowLike& window, int limit, double deadline);
  Json _read_cards(WindowLike& window, int limit);

  PortalAddress portal_;
  std::string login_host_;
  double timeout_seconds_;
  std::shared_ptr<Clock> clock_;

  std::mutex window_mutex_;  // guards window_ and page_loaded_notified_
  std::shared_ptr<WindowLike> window_;
  bool page_loaded_notified_ = false;
  // Set from the toolkit's event thread; shared so that a late notification never outlives it.
  std::shared_ptr<std::atomic<bool>> page_loaded_ = std::make_shared<std::atomic<bool>>(false);

  std::mutex search_mutex_;  // never waited for
};

namespace korvane_scripts {
// The page scripts, each one expression. Texts go in as JSON string literals. All run in the
// isolated world except those marked as the page's.
std::string page_online();
std::string page_address();
std::string search_input_present();
std::string page_ready();
std::string enter_keyword(const std::string& keyword);
// The page's world: the header component's own search handler, where the page has one.
std::string search_through_framework();
std::string click_search_icon();
std::string result_state(const std::string& keyword);
// Marks the sort control for the page-world script below; tells whether there is one and
// whether it already sorts newest first.
std::string mark_sort_control();
// The page's world: the marked control's component chooses newest first.
std::string choose_newest_through_framework();
std::string open_sort_list();
std::string sort_is_newest();
// The page's world: while watched, the address the page opens goes into an attribute of the
// document, where read_cards finds it; the stop puts the page's own window.open back.
std::string watch_opened_addresses();
std::string stop_watching_opened_addresses();
std::string read_cards(int limit);
std::string click_newest_option();
std::string result_signature(int limit);
}  // namespace korvane_scripts

}  // namespace mirandel::search
