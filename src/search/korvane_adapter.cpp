/*
 * Drives a browser window through a keyword search on the portal and turns the result cards into
 * paper records. The functions in korvane_scripts only build JavaScript text; KorvaneAdapter runs
 * it through _evaluate, which parses the JSON answer and maps failures to the adapter's
 * exceptions. A search loads the page, enters the keyword, starts the search, sorts by newest,
 * waits for the titles to settle and then reads the cards. A window must be attached first, and an
 * adapter runs one search at a time. Scripts that need the page's own objects run in
 * ScriptWorld::Page and pass values back through document attributes.
 */
#include "search/korvane_adapter.h"

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "core/text.h"
#include "core/url.h"

namespace mirandel::search {

namespace {

class SteadyClock : public Clock {
 public:
  // Seconds from an arbitrary starting point, so a reading means something only against another
  // reading of the same clock. A change to the system time doesn't move the deadlines built on it.
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

// Callers pass the specific problem as the lead, ending in a comma, and the shared hint completes
// the sentence.
std::string site_changed(const std::string& lead) { return lead + std::string(SITE_CHANGED_HINT); }

// A text as a JSON string literal: quotes, backslashes and control characters escaped, the
// rest (non-ASCII included) as it is, so nothing the user typed can end the literal.
std::string literal(std::string_view value) { return dump_compact(Json(text::to_valid_utf8(value))); }

std::string literal_list(const std::string_view* begin, const std::string_view* end) {
  Json list = Json::array();
  for (auto it = begin; it != end; ++it) list.push_back(std::string(*it));
  return dump_compact(list);
}

// Deduces the array's length, so the selector and label arrays can be passed without a separate
// count that could drift from them.
template <size_t N>
std::string literal_list(const std::string_view (&values)[N]) {
  return literal_list(values, values + N);
}

// The sort inputs: the sort control's inputs whose value is one of the site's sort labels.
std::string sort_inputs_expression() {
  return "Array.from(document.querySelectorAll(" + literal(SORT_INPUT_SELECTOR) + ")).filter((i) => " +
         literal_list(SORT_LABELS) + ".includes(i.value))";
}

// Attributes of the page's document through which the two worlds hand each other things: the
// sort control the page's component should drive, and the address the page opened.
constexpr std::string_view SORT_CONTROL_MARK = "data-mirandel-sort-control";
constexpr std::string_view OPENED_ADDRESS_MARK = "data-mirandel-opened-address";

// The first `limit` result cards, in page order.
std::string first_cards_expression(int limit) {
  return "Array.from(document.querySelectorAll(" + literal(RESULT_SELECTOR) + ")).slice(0, " + std::to_string(limit) +
         ")";
}

}  // namespace

std::shared_ptr<Clock> steady_clock() { return std::make_shared<SteadyClock>(); }

// The DOI is left unset because the card script collects none.
Json SearchResult::to_record() const {
  return make_paper_record({.title = title,
                            .doi = std::nullopt,
                            .authors = authors,
                            .journal = journal,
                            .year = year,
                            .abstract = abstract,
                            .detail_url = detail_url,
                            .source = source});
}

namespace korvane_scripts {

std::string page_online() { return "(function pageOnline() { return navigator.onLine; })()"; }

std::string page_address() { return "(function pageAddress() { return String(window.location.href || ''); })()"; }

std::string search_input_present() {
  return "(function searchInputPresent() { return !!document.querySelector(" + literal(SEARCH_INPUT_SELECTOR) +
         "); })()";
}

// Needs both a result card and a recognised sort input, since the later steps depend on both. The
// cards counted here are those shown before the keyword is entered, so this says nothing about the
// search itself.
std::string page_ready() {
  return "(function pageReady() { return document.querySelectorAll(" + literal(RESULT_SELECTOR) + ").length > 0 && " +
         sort_inputs_expression() + ".length > 0; })()";
}

// Returns false when the input is absent, which _search treats as a changed site. The input and
// change events must follow the setter, because the page's listeners read the value when they
// fire. The keyword enters the script only through literal().
std::string enter_keyword(const std::string& keyword) {
  // The native setter, so that the page framework's own value tracking sees the change.
  return "(function enterKeyword() {"
         " const input = document.querySelector(" +
         literal(SEARCH_INPUT_SELECTOR) +
         ");"
         " if (!input) return false;"
         " input.focus();"
         " const setter = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set;"
         " setter.call(input, " +
         literal(keyword) +
         ");"
         " input.dispatchEvent(new Event('input', { bubbles: true }));"
         " input.dispatchEvent(new Event('change', { bubbles: true }));"
         " return true;"
         " })()";
}

// Climbs the $parent chain from the autocomplete box to the component named Header and calls its
// handler. Must run in the page's world, as __vue__ is a property set by page script. An empty
// query means the component hasn't taken in the keyword yet, so the script returns false instead
// of starting a search without it.
std::string search_through_framework() {
  return "(function searchThroughFramework() {"
         " const input = document.querySelector(" +
         literal(SEARCH_INPUT_SELECTOR) +
         ");"
         " const box = input ? input.closest('.base-autocomplete') : null;"
         " let vm = box ? box.__vue__ : null;"
         " while (vm && !(vm.$options && vm.$options.name === 'Header')) vm = vm.$parent;"
         " if (!vm || typeof vm.handleSearch !== 'function' || typeof vm.query !== 'string' || vm.query === '')"
         " return false;"
         " vm.handleSearch();"
         " return true;"
         " })()";
}

// A disabled icon returns false rather than being clicked, so the surrounding wait tries again on
// its next pass.
std::string click_search_icon() {
  return "(function clickSearchIcon() {"
         " const input = document.querySelector(" +
         literal(SEARCH_INPUT_SELECTOR) +
         ");"
         " const box = input ? input.closest('.base-autocomplete') : null;"
         " const icon = box ? box.querySelector('.base-icon-search') : null;"
         " if (!icon || icon.classList.contains('is-disabled')) return false;"
         " icon.click();"
         " return true;"
         " })()";
}

// Cards alone don't prove that the search ran, because the page shows cards before it. The state
// therefore stays 'waiting' until the page text shows the subject filter with this keyword, after
// a half-width or full-width colon. With the filter shown, cards give 'results'; without cards, a
// no-data message or a "0/0 条" counter gives 'empty'.
std::string result_state(const std::string& keyword) {
  return "(function resultState() {"
         " const count = document.querySelectorAll(" +
         literal(RESULT_SELECTOR) +
         ").length;"
         " const text = document.body ? String(document.body.innerText || '') : '';"
         " const keyword = " +
         literal(keyword) +
         ";"
         " const filtered = text.includes('主题: ' + keyword) || text.includes('主题：' + keyword);"
         " if (count > 0 && filtered) return 'results';"
         " const nothing = ['暂无数据', '无相关数据', '没有找到', '暂无相关内容'].some((m) => text.includes(m));"
         " if (filtered && (nothing || /0\\s*\\/\\s*0\\s*条/.test(text))) return 'empty';"
         " return 'waiting';"
         " })()";
}

// Clears marks left by an earlier call first, so that at most one control carries the mark when
// the page-world script looks it up. 'selected' means newest first is already chosen; 'unmarked'
// means the input exists but has no .base-select around it, which leaves only the route through
// clicks.
std::string mark_sort_control() {
  return "(function markSortControl() {"
         " for (const marked of document.querySelectorAll('[" +
         std::string(SORT_CONTROL_MARK) + "]')) marked.removeAttribute(" + literal(SORT_CONTROL_MARK) +
         ");"
         " const input = " +
         sort_inputs_expression() +
         "[0];"
         " if (!input) return 'missing';"
         " if (input.value === " +
         literal(NEWEST_FIRST_LABEL) +
         ") return 'selected';"
         " const select = input.closest('.base-select');"
         " if (!select) return 'unmarked';"
         " select.setAttribute(" +
         literal(SORT_CONTROL_MARK) +
         ", '');"
         " return 'marked';"
         " })()";
}

// Finds the marked control's component and picks the option whose value is 'date' or whose label
// is the newest-first one. 'fallback' covers a missing component, option or handler, and sends the
// caller on to opening the list by clicks. 'changed' only says that the handler was called, not
// that the sort took effect.
std::string choose_newest_through_framework() {
  return "(function chooseNewestThroughFramework() {"
         " const select = document.querySelector('[" +
         std::string(SORT_CONTROL_MARK) +
         "]');"
         " const vm = select ? select.__vue__ : null;"
         " const options = vm && vm.options ? vm.options : [];"
         " let option = null;"
         " for (let i = 0; i < options.length && !option; i++) {"
         " const o = options[i];"
         " if (o && (o.value === 'date' || o.currentLabel === " +
         literal(NEWEST_FIRST_LABEL) + " || o.label === " + literal(NEWEST_FIRST_LABEL) +
         ")) option = o; }"
         " if (!vm || !option || typeof vm.handleOptionSelect !== 'function') return 'fallback';"
         " vm.handleOptionSelect(option, true);"
         " return 'changed';"
         " })()";
}

// Checks the current value again before clicking, because the sort may have changed since the
// control was marked. The list's items may not be drawn yet when this returns 'opened', so the
// option is clicked by a separate, repeated script.
std::string open_sort_list() {
  return "(function openSortList() {"
         " const input = " +
         sort_inputs_expression() +
         "[0];"
         " if (!input) return 'missing';"
         " if (input.value === " +
         literal(NEWEST_FIRST_LABEL) +
         ") return 'selected';"
         " input.click();"
         " return 'opened';"
         " })()";
}

// Reads the visible inputs' values rather than component state, so it confirms the switch
// whichever route made it.
std::string sort_is_newest() {
  return "(function sortIsNewest() { return " + sort_inputs_expression() +
         ".some((i) => i.value === " + literal(NEWEST_FIRST_LABEL) + "); })()";
}

// The mirandelOriginal property marks the substitute, so a second call doesn't wrap it again and
// lose the page's own function. Only the first address after the attribute was cleared is kept.
// The returned object stands in for a window, so page code that calls focus or close on it goes on
// working while no window opens.
std::string watch_opened_addresses() {
  // The site opens an article through window.open from the title's click handler, which runs
  // in the page's world: only a substitute there sees the address.
  return "(function watchOpenedAddresses() {"
         " if (window.open && window.open.mirandelOriginal) return true;"
         " const root = document.documentElement;"
         " const original = window.open;"
         " const watcher = function (address) {"
         " if (address && !root.hasAttribute(" +
         literal(OPENED_ADDRESS_MARK) + ")) root.setAttribute(" + literal(OPENED_ADDRESS_MARK) +
         ", '' + address);"
         " return { focus() {}, close() {}, closed: false };"
         " };"
         " watcher.mirandelOriginal = original;"
         " window.open = watcher;"
         " return true;"
         " })()";
}

// Can be called when no substitute is installed: it then only removes the attribute. Restoring
// depends on mirandelOriginal still holding the page's own function.
std::string stop_watching_opened_addresses() {
  return "(function stopWatchingOpenedAddresses() {"
         " if (window.open && window.open.mirandelOriginal) window.open = window.open.mirandelOriginal;"
         " document.documentElement.removeAttribute(" +
         literal(OPENED_ADDRESS_MARK) +
         ");"
         " return true;"
         " })()";
}

// The attribute is removed before each click so that a card that opens nothing gets an empty
// detail_url instead of its predecessor's address. It can be read right after click(), because
// click handlers run synchronously; an address opened later would be missed. The journal is the
// text between 《 and 》, or the whole meta line without them, and the year is the first 19xx or
// 20xx: "《自然》 2021" gives 自然 and 2021. An address that URL can't parse also leaves detail_url
// empty.
std::string read_cards(int limit) {
  // Each title is clicked while the page's window.open is watched; the address it opened is
  // read back from the document and resolved here.
  return "(function readCards() {"
         " const cards = " +
         first_cards_expression(limit) +
         ";"
         " const root = document.documentElement;"
         " const pick = (card, selectors) => { for (const s of selectors) {"
         " const el = card.querySelector(s); if (el) return el; } return null; };"
         " const visible = (el) => (el ? String(el.innerText || el.textContent || '') : '');"
         " const results = [];"
         " for (const card of cards) {"
         " const titleElement = pick(card, " +
         literal_list(RESULT_TITLE_SELECTORS) +
         ");"
         " const title = String((titleElement && titleElement.getAttribute('data-title')) ||"
         " visible(titleElement)).trim();"
         " const authors = visible(pick(card, " +
         literal_list(RESULT_AUTHOR_SELECTORS) +
         ")).replace(/\\s+/g, ' ').trim();"
         " const meta = visible(pick(card, " +
         literal_list(RESULT_META_SELECTORS) +
         "));"
         " const abstract = visible(pick(card, " +
         literal_list(RESULT_ABSTRACT_SELECTORS) +
         "))"
         // The expand/collapse label only after a blank or an ellipsis: "正在展开" is a real word.
         ".replace(/(^|\\s|\\u2026|\\.\\.\\.)\\s*(?:展开|收起)\\s*[^\\w\\u4e00-\\u9fff]*$/,"
         " (match, separator) => separator.trim()).trim();"
         " const open = meta.indexOf('《');"
         " const close = open >= 0 ? meta.indexOf('》', open + 1) : -1;"
         " const journal = close >= 0 ? meta.slice(open + 1, close).trim() : meta.trim();"
         " const year = (meta.match(/(?:19|20)\\d{2}/) || [''])[0];"
         " const clickable = pick(card, " +
         literal_list(RESULT_CLICK_SELECTORS) +
         ");"
         " root.removeAttribute(" +
         literal(OPENED_ADDRESS_MARK) +
         ");"
         " if (clickable) clickable.click();"
         " const address = root.getAttribute(" +
         literal(OPENED_ADDRESS_MARK) +
         ");"
         " let opened = '';"
         " if (address) { try { opened = new URL(address, window.location.origin).href; } catch (e) {} }"
         " results.push({ title, authors, journal, year, abstract, detail_url: opened });"
         " }"
         " root.removeAttribute(" +
         literal(OPENED_ADDRESS_MARK) +
         ");"
         " return results;"
         " })()";
}

// The size test skips items with the same text in lists that aren't displayed, since those have an
// empty box. It returns false until the opened list is drawn, which lets _wait_for repeat it until
// the click happens.
std::string click_newest_option() {
  return "(function clickNewestOption() {"
         " const item = Array.from(document.querySelectorAll('li')).find((li) => {"
         " if (String(li.innerText || li.textContent || '').trim() !== " +
         literal(NEWEST_FIRST_LABEL) +
         ") return false;"
         " const box = li.getBoundingClientRect();"
         " return box.width > 0 && box.height > 0; });"
         " if (!item) return false;"
         " item.click();"
         " return true;"
         " })()";
}

// Joins the titles of the first cards in page order, so a changed title or a changed order gives a
// different string: "A|B" becomes "B|A" after a re-sort. Without cards it is empty, which
// _wait_until_stable doesn't count as a reading.
std::string result_signature(int limit) {
  return "(function resultSignature() {"
         " return " +
         first_cards_expression(limit) +
         ".map((card) => {"
         // A card without data-title counts by its visible title, or the signature would be
         // empty or constant and the wait could never settle or settle too soon.
         " const el = card.matches('[data-title]') ? card : card.querySelector('[data-title]');"
         " const marked = el ? String(el.getAttribute('data-title') || '') : '';"
         " if (marked) return marked;"
         " for (const s of " +
         literal_list(RESULT_TITLE_SELECTORS) +
         ") { const t = card.querySelector(s);"
         " if (t) return String(t.innerText || t.textContent || '').trim(); }"
         " return ''; }).join('|');"
         " })()";
}

}  // namespace korvane_scripts

// A null clock selects the steady one; passing another lets the waits run on a different time
// source.
KorvaneAdapter::KorvaneAdapter(std::string portal_url, std::string login_host, double timeout_seconds,
                               std::shared_ptr<Clock> clock)
    : portal_(portal_url), timeout_seconds_(timeout_seconds), clock_(clock ? std::move(clock) : steady_clock()) {
  login_host_ = text::casefold(text::trim(login_host));
  // Accepts a full address as well as a bare host and keeps only the host. An address that can't
  // be parsed leaves the host empty, which switches off the login-host comparison in
  // is_login_redirect_url.
  if (login_host_.find("://") != std::string::npos) {
    auto login = url::parse(login_host_);
    login_host_ = login ? login->host : std::string();
  }
  while (!login_host_.empty() && login_host_.back() == '.') login_host_.pop_back();
}

void KorvaneAdapter::attach_window(std::shared_ptr<WindowLike> window) {
  std::lock_guard lock(window_mutex_);
  window_ = std::move(window);
  page_loaded_notified_ = false;
  if (window_) {
    // The callback holds its own reference to the flag and not to the adapter, so a notification
    // that arrives after the adapter is gone still writes to live memory.
    std::shared_ptr<std::atomic<bool>> flag = page_loaded_;
    page_loaded_notified_ = window_->on_page_loaded([flag] { flag->store(true); });
  }
}

// The third argument is ignored; the search depends only on the keyword and the limit.
Json KorvaneAdapter::search(const std::string& keyword, int limit, const std::string&) {
  return search(keyword, limit);
}

// Everything that can be checked without the browser is checked first, so a bad keyword, limit or
// portal address fails before the window is touched. A portal that was not given and one that
// can't be used raise different exceptions.
Json KorvaneAdapter::search(const std::string& keyword, int limit) {
  std::string cleaned = prepare_search_keyword(keyword);
  int count = normalize_search_limit(Json(limit));
  if (!portal_.given()) throw PortalNotSetUp(portal_.problem());
  if (!portal_.usable()) throw KorvaneError(portal_.problem());
  std::shared_ptr<WindowLike> window;
  {
    // The lock covers only the copy. The local shared_ptr then keeps this window alive for the
    // whole search, even if attach_window replaces it meanwhile.
    std::lock_guard lock(window_mutex_);
    window = window_;
  }
  if (!window) throw SiteLayoutChanged("后台浏览器尚未初始化");
  // A second search is refused at once instead of queued, since both would steer the same page.
  // The lock is held until _search returns or throws.
  std::unique_lock busy(search_mutex_, std::try_to_lock);
  if (!busy.owns_lock()) throw KorvaneError(SEARCH_BUSY);
  return _search(cleaned, count, *window);
}

Json KorvaneAdapter::_search(const std::string& keyword, int limit, WindowLike& window) {
  namespace js = korvane_scripts;
  // The load deadline is shared by the page load and both readiness waits. The search phase gets a
  // fresh one below, so with a timeout of 30 seconds the two phases together may take about 60.
  const double load_deadline = clock_->now() + timeout_seconds_;
  // Must be cleared before load_url: a flag left from an earlier load would end the wait at once,
  // and clearing it afterwards could erase this load's notification.
  page_loaded_->store(false);
  window.load_url(portal_.explore_url());
  _wait_for_page_load(load_deadline);

  // Only an explicit false stops the search; any other answer counts as online.
  if (Json online = _evaluate(window, js::page_online()); online.is_boolean() && !online.get<bool>()) {
    throw NetworkUnavailable("当前网络不可用，请联网后重试");
  }
  // A redirect to sign-in is reported here, before the wait for an input that a sign-in page may
  // not have.
  _check_login(window);
  _wait_for(window, js::search_input_present(), load_deadline, "找不到关键词输入框，网站页面可能已经更新");
  _wait_for(window, js::page_ready(), load_deadline, "Korvane 页面初始化超时，请稍后重试");
  try {
    window.hide();
  } catch (const std::exception&) {
    // A window that cannot hide still searches.
  }

  const double search_deadline = clock_->now() + timeout_seconds_;
  if (_evaluate(window, js::enter_keyword(keyword)) != Json(true)) {
    throw SiteLayoutChanged(site_changed("无法操作关键词输入框，"));
  }
  // The header component's own search handler; pages without framework instances get the icon.
  _wait_for(
      window,
      [&] {
        // The icon is clicked only when the framework route did not answer true in the same pass,
        // so one pass doesn't start the search twice.
        return _evaluate(window, js::search_through_framework(), ScriptWorld::Page) == Json(true) ||
               _evaluate(window, js::click_search_icon()) == Json(true);
      },
      search_deadline, "无法触发论文检索");
  // An empty result must return here: with no cards the signature stays empty, and
  // _wait_until_stable would run into its timeout.
  if (_wait_for_result_state(window, keyword, search_deadline) == "empty") return Json::array();
  _switch_to_newest_first(window, search_deadline);
  // Comes after the sort switch, since the sort input can show the new label while the cards are
  // still in the old order.
  _wait_until_stable(window, limit, search_deadline);

  Json cards = _read_cards(window, limit);
  if (!cards.is_array()) throw SiteLayoutChanged(site_changed("无法读取论文结果，"));
  Json records = Json::array();
  for (const Json& card : cards) {
    // Cards without a usable title are dropped here, so fewer records than cards may reach the
    // final filter.
    if (auto result = normalize_result(card)) records.push_back(result->to_record());
  }
  return filter_usable_results(records, limit);
}

void KorvaneAdapter::_wait_for_page_load(double deadline) {
  bool notified;
  {
    std::lock_guard lock(window_mutex_);
    notified = page_loaded_notified_;
  }
  // Without the notification the condition waits that follow tell when the page is there.
  if (!notified) return;
  // The flag is tested before the deadline, so a page that finished during the last sleep still
  // counts as loaded.
  while (!page_loaded_->load()) {
    if (clock_->now() >= deadline) throw SearchTimeout("连接 Korvane 超时，请检查网络后重试");
    clock_->sleep(PAGE_LOAD_POLL_SECONDS);
  }
}

// Scripts answer in JSON text, so a script's true arrives as the text true and compares equal to
// Json(true). Callers see just two kinds of failure from here: NetworkUnavailable or
// SiteLayoutChanged.
Json KorvaneAdapter::_evaluate(WindowLike& window, const std::string& script, ScriptWorld world) {
  std::string answer;
  try {
    answer = window.evaluate_js(script, world);
  } catch (const std::exception& error) {
    // Lowercased so that an error text such as ERR_NAME_NOT_RESOLVED matches the lowercase
    // fragments below.
    std::string cause = text::to_lower_ascii(error.what());
    for (const char* network : {"network", "internet", "name_not_resolved"}) {
      if (cause.find(network) != std::string::npos) throw NetworkUnavailable("无法连接 Korvane，请检查网络");
    }
    throw SiteLayoutChanged(site_changed("无法读取 Korvane 页面，"));
  }
  // Bounds the nesting depth, as the answer comes from a web page; too deep or malformed text is
  // treated like an unreadable page.
  std::optional<Json> value = parse_json_bounded(answer, MAX_SCRIPT_ANSWER_DEPTH);
  if (!value) throw SiteLayoutChanged(site_changed("无法读取 Korvane 页面，"));
  return std::move(*value);
}

// Returns quietly unless the current address is a sign-in page. In that case it shows the window,
// which a search may have hidden, so that the user can sign in, and then throws LoginRequired.
void KorvaneAdapter::_check_login(WindowLike& window) {
  std::optional<std::string> address;
  try {
    address = window.get_current_url();
  } catch (const std::exception&) {
    // The page's own address answers instead.
  }
  if (!address) {
    Json href = _evaluate(window, korvane_scripts::page_address());
    // A non-string answer becomes an empty address, which is_login_redirect_url doesn't take for a
    // login page.
    address = href.is_string() ? href.get<std::string>() : std::string();
  }
  if (!is_login_redirect_url(*address)) return;
  try {
    window.show();
  } catch (const std::exception&) {
    // The message still tells the user what to do.
  }
  throw LoginRequired(LOGIN_REQUIRED_MESSAGE);
}

// Only a JSON true meets the condition; a string, a number or null keeps the wait going.
void KorvaneAdapter::_wait_for(WindowLike& window, const std::string& script, double deadline,
                               const std::string& message) {
  _wait_for(
      window, [&] { return _evaluate(window, script) == Json(true); }, deadline, message);
}

// The condition may run many times, so one with side effects must return true only once its action
// is done, as the click scripts do. If the deadline has already passed on entry, the condition is
// not tried at all and the message is thrown.
void KorvaneAdapter::_wait_for(WindowLike& window, const std::function<bool()>& met, double deadline,
                               const std::string& message) {
  // Negative infinity makes the first unmet pass check for a login page at once; later checks keep
  // the interval, so not every poll costs an address lookup.
  double last_login_check = -std::numeric_limits<double>::infinity();
  while (clock_->now() < deadline) {
    if (met()) return;
    if (clock_->now() - last_login_check >= LOGIN_CHECK_INTERVAL_SECONDS) {
      _check_login(window);
      last_login_check = clock_->now();
    }
    clock_->sleep(CONDITION_POLL_SECONDS);
  }
  throw SiteLayoutChanged(message);
}

std::string KorvaneAdapter::_wait_for_result_state(WindowLike& window, const std::string& keyword, double deadline) {
  const std::string script = korvane_scripts::result_state(keyword);
  // Gives the page time to react to the started search before its state is first read.
  clock_->sleep(RESULT_STATE_FIRST_PAUSE_SECONDS);
  while (clock_->now() < deadline) {
    Json state = _evaluate(window, script);
    if (state == "results" || state == "empty") return state.get<std::string>();
    clock_->sleep(RESULT_STATE_POLL_SECONDS);
  }
  throw SearchTimeout("论文检索超时，请稍后重试");
}

// Tries the component's own handler first and falls back to clicking through the list. Either
// route must end with sort_is_newest reading true before the deadline; otherwise SiteLayoutChanged
// is thrown. If newest first is already selected, nothing is clicked.
void KorvaneAdapter::_switch_to_newest_first(WindowLike& window, double deadline) {
  namespace js = korvane_scripts;
  const std::string not_switched = "网站未能切换到时间排序";
  const std::string no_control = site_changed("找不到论文排序控件，");
  Json control = _evaluate(window, js::mark_sort_control());
  if (control == "missing") throw SiteLayoutChanged(no_control);
  if (control == "selected") return;
  // The component's own choice first; only the read from the isolated world counts.
  if (control == "marked" && _evaluate(window, js::choose_newest_through_framework(), ScriptWorld::Page) == "changed") {
    _wait_for(window, js::sort_is_newest(), deadline, not_switched);
    return;
  }
  Json opened = _evaluate(window, js::open_sort_list());
  if (opened == "missing") throw SiteLayoutChanged(no_control);
  if (opened == "selected") return;
  // Waiting on the click script both finds and clicks the option: it answers true once it has
  // clicked, which ends the wait, so the option isn't clicked again.
  _wait_for(window, js::click_newest_option(), deadline, "找不到“时间排序”选项");
  _wait_for(window, js::sort_is_newest(), deadline, not_switched);
}

void KorvaneAdapter::_wait_until_stable(WindowLike& window, int limit, double deadline) {
  const std::string script = korvane_scripts::result_signature(limit);
  std::optional<std::string> previous;
  int equal_readings = 0;
  while (clock_->now() < deadline) {
    Json reading = _evaluate(window, script);
    // An empty or non-string reading is skipped: it neither counts towards stability nor resets
    // the count.
    if (reading.is_string() && !reading.get_ref<const std::string&>().empty()) {
      if (previous && *previous == reading.get_ref<const std::string&>()) {
        // Two repeats after the first reading are needed, three equal ones in all. With readings
        // A, A, B, B, B the count goes 0, 1, 0, 1, 2 and the wait ends at the fifth.
        if (++equal_readings >= 2) return;
      } else {
        previous = reading.get<std::string>();
        equal_readings = 0;
      }
    }
    clock_->sleep(STABILITY_POLL_SECONDS);
  }
  throw SearchTimeout("等待最新论文结果超时");
}

Json KorvaneAdapter::_read_cards(WindowLike& window, int limit) {
  namespace js = korvane_scripts;
  // The substitute must be in place before the cards are read, because the reading script clicks
  // the titles and takes the addresses from the attribute it fills.
  _evaluate(window, js::watch_opened_addresses(), ScriptWorld::Page);
  Json cards;
  try {
    cards = _evaluate(window, js::read_cards(limit));
  } catch (const KorvaneError&) {
    // The page keeps its own window.open whatever the reading met; the reading's failure is
    // the one to report.
    try {
      // A failure in this cleanup is swallowed, so the rethrow below still carries the reading's
      // exception.
      _evaluate(window, js::stop_watching_opened_addresses(), ScriptWorld::Page);
    } catch (const KorvaneError&) {
    }
    throw;
  }
  _evaluate(window, js::stop_watching_opened_addresses(), ScriptWorld::Page);
  return cards;
}

bool KorvaneAdapter::is_safe_korvane_url(std::string_view value) const { return portal_.is_article_url(value); }

// Recognises a sign-in page in two ways: the host is the configured login host or a subdomain of
// it, or it is a portal host with a sign-in path. An address that can't be parsed or has no host
// is not a login page.
bool KorvaneAdapter::is_login_redirect_url(std::string_view value) const {
  auto parts = url::parse(value);
  if (!parts) return false;
  std::string host = text::casefold(parts->host);
  if (host.empty()) return false;
  if (!login_host_.empty()) {
    if (host == login_host_) return true;
    // The character before the suffix must be a dot. With login host "login", "eu.login" matches
    // because index 8 - 5 - 1 = 2 is the dot, while "mylogin" has "y" at index 1 and doesn't.
    if (host.size() > login_host_.size() &&
        host.compare(host.size() - login_host_.size(), std::string::npos, login_host_) == 0 &&
        host[host.size() - login_host_.size() - 1] == '.') {
      return true;
    }
  }
  // The path test applies to portal hosts only, so a "/login" path on an unrelated site isn't
  // taken for the portal's sign-in.
  if (!portal_.is_portal_host(host)) return false;
  const std::string path = text::casefold(parts->path);
  for (const char* sign_in : {"/login", "/signin", "/oauth/authorize"}) {
    // Matches anywhere in the casefolded path, so a prefix before the sign-in segment doesn't hide
    // it.
    if (path.find(sign_in) != std::string::npos) return true;
  }
  return false;
}

std::optional<SearchResult> KorvaneAdapter::normalize_result(const Json& raw) const {
  if (!raw.is_object()) return std::nullopt;
  // A missing or non-string field reads as empty, so one odd value in a card doesn't fail the
  // whole search.
  auto field = [&raw](const char* key) {
    auto it = raw.find(key);
    return it != raw.end() && it->is_string() ? text::collapse(it->get_ref<const std::string&>()) : std::string();
  };
  SearchResult result;
  result.title = field("title");
  // The title is the one field without a placeholder: a card lacking it is dropped.
  if (result.title.empty()) return std::nullopt;
  result.authors = field("authors");
  result.journal = field("journal");
  result.year = field("year");
  result.abstract = field("abstract");
  result.detail_url = field("detail_url");
  // A link that isn't one of the portal's article addresses is blanked while the result is kept.
  // An empty link gets no placeholder, unlike the text fields below.
  if (!is_safe_korvane_url(result.detail_url)) result.detail_url.clear();
  // Placeholders go in only after whitespace is collapsed, so a field holding nothing but blanks
  // is replaced too.
  if (result.authors.empty()) result.authors = AUTHORS_PLACEHOLDER;
  if (result.journal.empty()) result.journal = JOURNAL_PLACEHOLDER;
  if (result.year.empty()) result.year = YEAR_PLACEHOLDER;
  if (result.abstract.empty()) result.abstract = PORTAL_ABSTRACT_PLACEHOLDER;
  return result;
}

}  // namespace mirandel::search
