// The portal adapter against a scripted window and a clock that only moves when the adapter
// pauses: every step of a search, every wait with its budget and poll, every message, and the
// pure link and card helpers.
#include "search/korvane_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mirandel::search {
namespace {

// Drives the portal adapter without a browser and without real waiting: a scripted window answers
// page scripts by function name, and a fake clock moves when the adapter sleeps. The fixture's
// answers make a whole search succeed, from loading the page and entering the keyword to sorting,
// waiting for a steady list and reading the cards; a test then replaces just the answers it is
// about. Checks compare records or failure kind and message, and the order of scripts, their world
// and the sleeps. The last tests call the card and link helpers directly.
const std::string PORTAL = "https://www.korvane.test";
const std::string EXPLORE = "https://www.korvane.test/explore";
const std::string LOGIN_HOST = "passport.example";
// Expected messages append the adapter's own hint constant, so they follow a change of its
// wording.
const std::string HINT(SITE_CHANGED_HINT);

// Sleeping returns at once and adds exactly the requested seconds, so a wait that runs out its
// budget costs no real time and its pauses can be compared number by number.
class FakeClock : public Clock {
 public:
  double now() override { return time; }
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    time += seconds;
  }
  // Tests measure elapsed time by subtracting this start value, written there as 100.0, so the two
  // must change together.
  double time = 100.0;
  std::vector<double> sleeps;
};

// Answers each page script by its name (the named function the script wraps), as JSON text
// or raw text, and records what the adapter did to the window and in which script world.
class ScriptedWindow : public WindowLike {
 public:
  using Responder = std::function<Json(const std::string& script)>;

  // Calls the handler before returning, so the page counts as loaded only if the adapter
  // registered its handler before asking for the address. With finishes_loading off the notice
  // never comes.
  void load_url(const std::string& url) override {
    loads.push_back(url);
    if (finishes_loading && loaded) loaded();
  }
  // Name, text and world are recorded before the answer is looked up, so a script whose responder
  // throws still appears in the record. A raw answer takes precedence over a responder, and a
  // script with neither fails the test.
  std::string evaluate_js(const std::string& script, ScriptWorld world) override {
    std::string name = name_of(script);
    evaluated.push_back(name);
    scripts.push_back(script);
    if (world == ScriptWorld::Page) in_page_world.push_back(name);
    // Raw text is needed for answers that no Json value can produce, such as a truncated document.
    if (auto raw = raw_answers.find(name); raw != raw_answers.end()) return raw->second;
    auto it = responders.find(name);
    if (it == responders.end()) {
      ADD_FAILURE() << "unexpected script " << name;
      return "null";
    }
    return dump_compact(it->second(script));
  }
  std::optional<std::string> get_current_url() override {
    if (url_fails) throw std::runtime_error("window is gone");
    return address;
  }
  void show() override {
    // The call is counted before it may throw, so a test can see the attempt even when it fails.
    ++shows;
    if (show_fails) throw std::runtime_error("cannot show");
  }
  void hide() override {
    ++hides;
    if (hide_fails) throw std::runtime_error("cannot hide");
  }
  bool on_page_loaded(std::function<void()> handler) override {
    // Returning false without keeping the handler tells the adapter that no load notice will come.
    if (!notifies) return false;
    loaded = std::move(handler);
    return true;
  }

  // Takes the name between "(function " and the next bracket: "(function pageReady(" gives
  // "pageReady". A script that does not begin with the marker gives "?", which has no responder
  // and so fails the test.
  static std::string name_of(const std::string& script) {
    const std::string marker = "(function ";
    size_t start = script.find(marker);
    if (start != 0) return "?";
    start += marker.size();
    return script.substr(start, script.find('(', start) - start);
  }
  size_t count(const std::string& name) const { return std::count(evaluated.begin(), evaluated.end(), name); }
  // Returns the text of the first run with this name. The two vectors are matched by position, so
  // a test that clears one of them before calling this must clear the other too.
  std::string script(const std::string& name) const {
    for (size_t i = 0; i < evaluated.size(); ++i) {
      if (evaluated[i] == name) return scripts[i];
    }
    return "";
  }

  std::map<std::string, Responder> responders;
  std::map<std::string, std::string> raw_answers;
  std::vector<std::string> evaluated;
  std::vector<std::string> in_page_world;
  std::vector<std::string> scripts;
  std::vector<std::string> loads;
  int shows = 0;
  int hides = 0;
  // Without a value the window cannot tell its address, and the adapter has to ask the page
  // through pageAddress.
  std::optional<std::string> address;
  bool url_fails = false;
  bool show_fails = false;
  bool hide_fails = false;
  bool notifies = true;
  bool finishes_loading = true;
  std::function<void()> loaded;
};

ScriptedWindow::Responder always(Json value) {
  return [value](const std::string&) { return value; };
}
// The answers in turn; the last one repeats.
ScriptedWindow::Responder in_turn(std::vector<Json> values) {
  // The position is shared because std::function copies its lambda, and copies must go on from the
  // same place. For three values the indexes run 0, 1, 2, 2 and so on. The list must not be empty:
  // size() - 1 would wrap around and the access would be out of range.
  auto next = std::make_shared<size_t>(0);
  return [values, next](const std::string&) { return values[std::min((*next)++, values.size() - 1)]; };
}
ScriptedWindow::Responder failing(std::string cause) {
  // The return type has to be written out, because a body that only throws would otherwise be
  // deduced as void and would not fit Responder.
  return [cause](const std::string&) -> Json { throw std::runtime_error(cause); };
}

Json card(const std::string& title, const std::string& link = "") {
  return Json{{"title", title}, {"authors", "张三, 李四"},    {"journal", "Acta Example"},
              {"year", "2024"}, {"abstract", "An abstract."}, {"detail_url", link}};
}

// Kind and message are compared as one value, so a right message under the wrong exception type
// still fails. An action that throws nothing gives the kind "none".
struct Failure {
  std::string kind;
  std::string message;
  bool operator==(const Failure&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.kind << ": " << f.message; }

// The most specific kind first, as the search answers tell them apart.
Failure failure_of(const std::function<void()>& action) {
  // C++ takes the first handler that matches, so a base class moved above its derived classes
  // would hide their kinds. An exception outside this list is not turned into a Failure and ends
  // the test.
  try {
    action();
  } catch (const LoginRequired& e) {
    return {"LoginRequired", e.what()};
  } catch (const SearchTimeout& e) {
    return {"SearchTimeout", e.what()};
  } catch (const NetworkUnavailable& e) {
    return {"NetworkUnavailable", e.what()};
  } catch (const SiteLayoutChanged& e) {
    return {"SiteLayoutChanged", e.what()};
  } catch (const PortalNotSetUp& e) {
    return {"PortalNotSetUp", e.what()};
  } catch (const KorvaneError& e) {
    return {"KorvaneError", e.what()};
  } catch (const ValidationError& e) {
    return {"ValidationError", e.what()};
  }
  return {"none", ""};
}

class KorvaneTest : public ::testing::Test {
 protected:
  // Replaces the whole map, so a second call also undoes what a test changed in it. openSortList
  // and clickNewestOption have no entry: a plain search that reaches them is reported as running
  // an unexpected script. Other window state, such as the address, is left as it is.
  void SetUp() override {
    window->responders = {
        {"pageOnline", always(true)},
        {"pageAddress", always(EXPLORE)},
        {"searchInputPresent", always(true)},
        {"pageReady", always(true)},
        {"enterKeyword", always(true)},
        {"searchThroughFramework", always(true)},
        {"clickSearchIcon", always(false)},
        {"resultState", always("results")},
        {"markSortControl", always("marked")},
        {"chooseNewestThroughFramework", always("changed")},
        {"sortIsNewest", always(true)},
        {"resultSignature", always("A|B")},
        {"watchOpenedAddresses", always(true)},
        {"readCards", always(Json::array({card("A", PORTAL + "/articles/1"), card("B")}))},
        {"stopWatchingOpenedAddresses", always(true)},
    };
    adapter.attach_window(window);
  }

  Json search(const std::string& keyword = "graph networks", int limit = 10) { return adapter.search(keyword, limit); }
  // A responder that moves the window to the sign-in page and reports the condition unmet.
  ScriptedWindow::Responder redirects_to_login() {
    // Notes the fake time of the redirect, so a test can measure how long the adapter takes to
    // notice it.
    return [this](const std::string&) -> Json {
      redirected_at = clock->time;
      window->address = "https://" + LOGIN_HOST + "/authorize?client=korvane";
      return false;
    };
  }
  // A responder that answers true once `seconds` have passed since the first search began.
  ScriptedWindow::Responder true_after(double seconds) {
    // The seconds count from the clock's start value, not from the start of the wait that asks,
    // which lets one test lay several waits along a single time line.
    return [this, seconds](const std::string&) { return Json(clock->time - 100.0 >= seconds); };
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ScriptedWindow> window = std::make_shared<ScriptedWindow>();
  // The 15.0 is the budget in seconds for a group of waits. The clock must be declared before the
  // adapter, whose initialiser uses it.
  KorvaneAdapter adapter{PORTAL, LOGIN_HOST, 15.0, clock};
  double redirected_at = 0;
};

TEST_F(KorvaneTest, ReadsTheNewestCardsAfterDrivingThePage) {
  Json bad = card("Elsewhere", "https://evil.example/articles/2");
  Json no_abstract = card("No abstract");
  no_abstract["abstract"] = "  ";
  // Five cards give two records. The blank abstract, the bare text and the empty title leave none,
  // while the foreign link costs its card nothing but the link. normalize_result fills in a
  // placeholder for a missing abstract; the search leaves such a card out.
  window->responders["readCards"] =
      always(Json::array({card("A", PORTAL + "/articles/1"), bad, no_abstract, "not a card", card("")}));

  Json records = search("  graph \t networks ", 3);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (Json{{"title", "A"},
                              {"authors", "张三, 李四"},
                              {"journal", "Acta Example"},
                              {"year", "2024"},
                              {"abstract", "An abstract."},
                              {"detail_url", PORTAL + "/articles/1"},
                              {"source", "Korvane"}}));
  EXPECT_EQ(records[1]["detail_url"], "");  // a link off the portal is dropped, the card kept
  EXPECT_EQ(window->loads, std::vector<std::string>{EXPLORE});
  EXPECT_EQ(window->hides, 1);
  EXPECT_EQ(window->shows, 0);
  // The order is compared exactly, so one additional script fails the test. resultSignature runs
  // three times because the list has to read the same three times, and pageAddress just once
  // because no wait had to poll again.
  const std::vector<std::string> expected = {"pageOnline",
                                             "pageAddress",
                                             "searchInputPresent",
                                             "pageReady",
                                             "enterKeyword",
                                             "searchThroughFramework",
                                             "resultState",
                                             "markSortControl",
                                             "chooseNewestThroughFramework",
                                             "sortIsNewest",
                                             "resultSignature",
                                             "resultSignature",
                                             "resultSignature",
                                             "watchOpenedAddresses",
                                             "readCards",
                                             "stopWatchingOpenedAddresses"};
  EXPECT_EQ(window->evaluated, expected);
  // Only the scripts that call the page's own code run in its world; every read runs apart.
  const std::vector<std::string> in_page = {"searchThroughFramework", "chooseNewestThroughFramework",
                                            "watchOpenedAddresses", "stopWatchingOpenedAddresses"};
  EXPECT_EQ(window->in_page_world, in_page);
  EXPECT_NE(window->script("enterKeyword").find("\"graph networks\""), std::string::npos);
  // The limit also goes into the page scripts, so the page hands over no more cards than were
  // asked for and the steadiness check looks at the same ones.
  EXPECT_NE(window->script("readCards").find(".slice(0, 3)"), std::string::npos);
  EXPECT_NE(window->script("resultSignature").find(".slice(0, 3)"), std::string::npos);
}

TEST_F(KorvaneTest, EachWaitPollsAtItsOwnInterval) {
  window->responders["searchInputPresent"] = in_turn({false, nullptr, true});
  window->responders["resultState"] = in_turn({"waiting", 7, "results"});
  window->responders["resultSignature"] = in_turn({"A", "A", "A"});

  search();

  // Two misses of the search box cost 0.2 each, two of the result state 0.25 each, and three equal
  // signatures need two pauses of 0.4. The 0.35 is a fixed pause: the steps between the box and
  // the results succeed at once here. A null or a 7 counts as "not yet", not as an error.
  EXPECT_EQ(clock->sleeps, (std::vector<double>{0.2, 0.2, 0.35, 0.25, 0.25, 0.4, 0.4}));
}

TEST_F(KorvaneTest, EmptyResultStateEndsWithoutTouchingTheSort) {
  window->responders["resultState"] = always("empty");

  // No results is a successful answer, an empty list, and not a failure.
  EXPECT_EQ(search(), Json::array());
  EXPECT_EQ(window->count("markSortControl"), 0u);
  EXPECT_EQ(window->count("openSortList"), 0u);
  EXPECT_EQ(window->count("readCards"), 0u);
}

// The steps name every script between the result state and the first signature. A null answer
// stands for a script that the case must not reach, and the exact list of steps proves that it was
// not.
struct SortCase {
  const char* name;
  Json control;    // answer of markSortControl
  Json framework;  // answer of chooseNewestThroughFramework
  Json opened;     // answer of openSortList
  std::vector<Json> clicks;
  std::vector<std::string> steps;
};

TEST_F(KorvaneTest, SwitchesToNewestFirstThroughTheFrameworkOrTheClicks) {
  // "marked" lets the adapter ask the page's component, "unmarked" goes straight to the clicks,
  // and "selected" ends the switch at once. Any answer from the component other than the text
  // "changed" leads to the clicks, even an array holding that text. Both ways end by reading the
  // sort back, except when the page already reported the newest order.
  const SortCase cases[] = {
      {"framework",
       "marked",
       "changed",
       nullptr,
       {},
       {"markSortControl", "chooseNewestThroughFramework", "sortIsNewest"}},
      {"already newest", "selected", nullptr, nullptr, {}, {"markSortControl"}},
      {"framework declines, newest by then",
       "marked",
       "fallback",
       "selected",
       {},
       {"markSortControl", "chooseNewestThroughFramework", "openSortList"}},
      {"clicks",
       "marked",
       "fallback",
       "opened",
       {true},
       {"markSortControl", "chooseNewestThroughFramework", "openSortList", "clickNewestOption", "sortIsNewest"}},
      {"no component to ask",
       "unmarked",
       nullptr,
       "opened",
       {true},
       {"markSortControl", "openSortList", "clickNewestOption", "sortIsNewest"}},
      {"the page's world claims success in another spelling",
       "marked",
       Json::array({"changed"}),
       "opened",
       {true},
       {"markSortControl", "chooseNewestThroughFramework", "openSortList", "clickNewestOption", "sortIsNewest"}},
      {"option appears late (first miss looks for a sign-in)",
       "marked",
       "fallback",
       "opened",
       {false, true},
       {"markSortControl", "chooseNewestThroughFramework", "openSortList", "clickNewestOption", "pageAddress",
        "clickNewestOption", "sortIsNewest"}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    window->evaluated.clear();
    window->responders["markSortControl"] = always(c.control);
    window->responders["chooseNewestThroughFramework"] = always(c.framework);
    window->responders["openSortList"] = always(c.opened);
    // in_turn cannot take an empty list, so a case without clicks gets a constant answer instead.
    window->responders["clickNewestOption"] = c.clicks.empty() ? always(false) : in_turn(c.clicks);

    EXPECT_EQ(search().size(), 2u);
    // The slice begins after the first resultState, which works because the fixture answers
    // "results" on the first poll.
    auto first = std::find(window->evaluated.begin(), window->evaluated.end(), "resultState") + 1;
    auto last = std::find(window->evaluated.begin(), window->evaluated.end(), "resultSignature");
    EXPECT_EQ(std::vector<std::string>(first, last), c.steps);
  }
}

TEST_F(KorvaneTest, WaitsUntilThreeEqualSignaturesInARow) {
  struct Case {
    const char* name;
    std::vector<Json> readings;
    size_t polls;
  };
  // In the second case "B" starts a new count at the third reading and reaches three at the fifth.
  // In the third case null, the empty text and the number 3 are passed over, so the readings of
  // "A" at positions 1, 3 and 6 add up to three.
  const Case cases[] = {
      {"steady", {"A", "A", "A"}, 3},
      {"changes reset the count", {"A", "A", "B", "B", "B"}, 5},
      {"non-texts neither count nor reset", {"A", nullptr, "A", "", 3, "A"}, 6},
      {"empty texts before the first reading", {"", "", "A", "A", "A"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->evaluated.clear();
    window->responders["resultSignature"] = in_turn(c.readings);
    search();
    EXPECT_EQ(window->count("resultSignature"), c.polls);
  }
}

// The change is applied to the window it is given, so a case describes only its difference from a
// search that succeeds.
struct FailureCase {
  const char* name;
  std::function<void(ScriptedWindow&)> arrange;
  Failure expected;
};

TEST_F(KorvaneTest, EveryFailingStepEndsWithItsMessage) {
  // Conditions count as met only for JSON true: the text "true" and the number 1 both fail. A
  // script that throws is sorted by its cause: a lost connection, an unresolved name or the word
  // "network" in any case becomes NetworkUnavailable, anything else a changed page.
  const FailureCase cases[] = {
      {"page never loads",
       [](ScriptedWindow& w) { w.finishes_loading = false; },
       {"SearchTimeout", "连接 Korvane 超时，请检查网络后重试"}},
      {"offline",
       [](ScriptedWindow& w) { w.responders["pageOnline"] = always(false); },
       {"NetworkUnavailable", "当前网络不可用，请联网后重试"}},
      {"no search box",
       [](ScriptedWindow& w) { w.responders["searchInputPresent"] = always(false); },
       {"SiteLayoutChanged", "找不到关键词输入框，网站页面可能已经更新"}},
      {"page not ready",
       [](ScriptedWindow& w) { w.responders["pageReady"] = always("true"); },
       {"SiteLayoutChanged", "Korvane 页面初始化超时，请稍后重试"}},
      {"keyword not entered",
       [](ScriptedWindow& w) { w.responders["enterKeyword"] = always(false); },
       {"SiteLayoutChanged", "无法操作关键词输入框，" + HINT}},
      {"keyword answer not exactly true",
       [](ScriptedWindow& w) { w.responders["enterKeyword"] = always(1); },
       {"SiteLayoutChanged", "无法操作关键词输入框，" + HINT}},
      {"search not started",
       [](ScriptedWindow& w) { w.responders["searchThroughFramework"] = always(false); },
       {"SiteLayoutChanged", "无法触发论文检索"}},
      {"no result state",
       [](ScriptedWindow& w) { w.responders["resultState"] = always("waiting"); },
       {"SearchTimeout", "论文检索超时，请稍后重试"}},
      {"no sort control",
       [](ScriptedWindow& w) { w.responders["markSortControl"] = always("missing"); },
       {"SiteLayoutChanged", "找不到论文排序控件，" + HINT}},
      {"sort control gone before the clicks",
       [](ScriptedWindow& w) {
         // "unmarked" skips the component, so openSortList becomes the step that finds the control
         // gone.
         w.responders["markSortControl"] = always("unmarked");
         w.responders["openSortList"] = always("missing");
       },
       {"SiteLayoutChanged", "找不到论文排序控件，" + HINT}},
      {"sort not switched by the framework",
       [](ScriptedWindow& w) { w.responders["sortIsNewest"] = always(false); },
       {"SiteLayoutChanged", "网站未能切换到时间排序"}},
      {"no newest-first option",
       [](ScriptedWindow& w) {
         w.responders["chooseNewestThroughFramework"] = always("fallback");
         w.responders["openSortList"] = always("opened");
         w.responders["clickNewestOption"] = always(false);
       },
       {"SiteLayoutChanged", "找不到“时间排序”选项"}},
      {"sort not switched by the clicks",
       [](ScriptedWindow& w) {
         w.responders["chooseNewestThroughFramework"] = always("fallback");
         w.responders["openSortList"] = always("opened");
         w.responders["clickNewestOption"] = always(true);
         w.responders["sortIsNewest"] = always(false);
       },
       {"SiteLayoutChanged", "网站未能切换到时间排序"}},
      {"list never stable",
       [](ScriptedWindow& w) {
         // A new number on every reading means that no two signatures are equal and the count
         // never gets past one. The counter sits behind a pointer because a value captured by a
         // lambda that is not mutable could not be increased.
         auto n = std::make_shared<int>(0);
         w.responders["resultSignature"] = [n](const std::string&) { return Json(std::to_string(++*n)); };
       },
       {"SearchTimeout", "等待最新论文结果超时"}},
      {"list never readable",
       [](ScriptedWindow& w) { w.responders["resultSignature"] = always(""); },
       {"SearchTimeout", "等待最新论文结果超时"}},
      {"cards unreadable",
       [](ScriptedWindow& w) { w.responders["readCards"] = always(Json::object()); },
       {"SiteLayoutChanged", "无法读取论文结果，" + HINT}},
      // Answers are decoded within a small depth: a page cannot hand over a value whose
      // copying and freeing would recurse without bound.
      {"cards nested deeper than any answer",
       [](ScriptedWindow& w) {
         // One level past the limit and balanced, so nothing but the depth can make the decoding
         // fail.
         w.raw_answers["readCards"] =
             std::string(MAX_SCRIPT_ANSWER_DEPTH + 1, '[') + std::string(MAX_SCRIPT_ANSWER_DEPTH + 1, ']');
       },
       {"SiteLayoutChanged", "无法读取 Korvane 页面，" + HINT}},
      {"answer that is not JSON",
       [](ScriptedWindow& w) { w.raw_answers["pageOnline"] = "{\"online\": tru"; },
       {"SiteLayoutChanged", "无法读取 Korvane 页面，" + HINT}},
      {"script fails, disconnected",
       [](ScriptedWindow& w) { w.responders["pageOnline"] = failing("net::ERR_INTERNET_DISCONNECTED"); },
       {"NetworkUnavailable", "无法连接 Korvane，请检查网络"}},
      {"script fails, name not resolved",
       [](ScriptedWindow& w) { w.responders["searchThroughFramework"] = failing("net::ERR_NAME_NOT_RESOLVED"); },
       {"NetworkUnavailable", "无法连接 Korvane，请检查网络"}},
      {"script fails, network in capitals",
       [](ScriptedWindow& w) { w.responders["readCards"] = failing("NETWORK changed"); },
       {"NetworkUnavailable", "无法连接 Korvane，请检查网络"}},
      {"script fails, other cause",
       [](ScriptedWindow& w) { w.responders["searchInputPresent"] = failing("TypeError: x is undefined"); },
       {"SiteLayoutChanged", "无法读取 Korvane 页面，" + HINT}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new window with a copy of the working answers, so one arrangement cannot
    // leak into the next. Attaching it replaces the window of the previous case.
    auto fresh = std::make_shared<ScriptedWindow>();
    fresh->responders = window->responders;
    c.arrange(*fresh);
    adapter.attach_window(fresh);
    EXPECT_EQ(failure_of([&] { search(); }), c.expected);
    // The window is brought up for a sign-in only, and none of these failures is one.
    EXPECT_EQ(fresh->shows, 0);
  }
}

TEST_F(KorvaneTest, RefusesBeforeTouchingTheWindow) {
  KorvaneAdapter unattached(PORTAL, LOGIN_HOST, 15.0, clock);
  KorvaneAdapter unset("", LOGIN_HOST, 15.0, clock);
  KorvaneAdapter plain_http("http://korvane.test", LOGIN_HOST, 15.0, clock);
  // With a window attached, the address is the only thing left that these two adapters can be
  // refused for.
  unset.attach_window(window);
  plain_http.attach_window(window);
  struct Case {
    const char* name;
    std::function<void()> action;
    Failure expected;
  };
  const Case cases[] = {
      {"blank keyword", [&] { adapter.search(" \t "); }, {"ValidationError", "请输入检索关键词"}},
      {"no window", [&] { unattached.search("x"); }, {"SiteLayoutChanged", "后台浏览器尚未初始化"}},
      {"no portal address", [&] { unset.search("x"); }, {"PortalNotSetUp", PORTAL_NOT_CONFIGURED}},
      {"plain HTTP portal", [&] { plain_http.search("x"); }, {"KorvaneError", PORTAL_ADDRESS_INVALID}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.action), c.expected);
  }
  EXPECT_TRUE(window->loads.empty());
  EXPECT_TRUE(window->evaluated.empty());
}

TEST_F(KorvaneTest, LoopbackPortalMayUsePlainHttp) {
  // The trailing slash must not double: the page loaded below is "/explore" directly after the
  // port. Plain HTTP is accepted here because the host is loopback, while the same scheme on
  // korvane.test is refused above.
  KorvaneAdapter local("http://127.0.0.1:8123/", "", 15.0, clock);
  local.attach_window(window);
  window->responders["readCards"] = always(Json::array({card("A", "http://127.0.0.1:8123/articles/9")}));

  Json records = local.search("x");
  EXPECT_EQ(window->loads, std::vector<std::string>{"http://127.0.0.1:8123/explore"});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["detail_url"], "http://127.0.0.1:8123/articles/9");
}

TEST_F(KorvaneTest, LoadAndSearchHaveSeparateBudgets) {
  // The load budget covers the search box and the ready page together; the search gets a fresh one.
  window->responders["searchInputPresent"] = true_after(9.0);
  window->responders["pageReady"] = true_after(14.0);
  // The page is ready at 14 seconds, inside the first budget of 15. The search then starts at 26,
  // which is 12 seconds into its own budget; a single budget for both would have ended at 15.
  window->responders["searchThroughFramework"] = true_after(14.0 + 12.0);
  EXPECT_EQ(search().size(), 2u);

  // At 15.5 seconds the page is too late although the box was found at 9, so the second wait gets
  // only what the first one left. The results at 29.5 come 3.5 seconds after the search started at
  // 26, but 15.5 after its budget began at 14.
  const struct {
    const char* name;
    const char* script;
    double ready_after;
    Failure expected;
  } cases[] = {
      {"load budget shared", "pageReady", 15.5, {"SiteLayoutChanged", "Korvane 页面初始化超时，请稍后重试"}},
      {"search budget shared", "resultState", 14.0 + 15.5, {"SearchTimeout", "论文检索超时，请稍后重试"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the clock back makes the times of true_after, counted from 100.0, apply to this case
    // as they did to the first search.
    clock->time = 100.0;
    auto responders = window->responders;
    if (std::string(c.script) == "resultState") {
      // The result state is a text and not true or false, so true_after cannot stand in for it.
      window->responders["resultState"] = [this, c](const std::string&) {
        return Json(clock->time - 100.0 >= c.ready_after ? "results" : "waiting");
      };
    } else {
      window->responders[c.script] = true_after(c.ready_after);
    }
    EXPECT_EQ(failure_of([&] { search(); }), c.expected);
    window->responders = responders;
  }
}

TEST_F(KorvaneTest, LoginRedirectShowsTheWindowFromEveryConditionWait) {
  struct Case {
    const char* name;
    std::function<void(ScriptedWindow&)> arrange;
    const char* redirecting_script;
  };
  const Case cases[] = {
      {"right after loading", nullptr, "pageOnline"},
      {"search box", nullptr, "searchInputPresent"},
      {"page ready", nullptr, "pageReady"},
      {"search start", nullptr, "searchThroughFramework"},
      {"sort switch", nullptr, "sortIsNewest"},
      {"newest-first option",
       [](ScriptedWindow& w) {
         w.responders["markSortControl"] = always("unmarked");
         w.responders["openSortList"] = always("opened");
       },
       "clickNewestOption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->responders["pageOnline"] = always(true);
    window->address.reset();
    window->shows = 0;
    if (c.arrange) c.arrange(*window);
    const std::string script = c.redirecting_script;
    auto redirect = redirects_to_login();
    // This one has to answer true after moving the window: an exact false from pageOnline would
    // end the search as a missing network before the address is looked at.
    window->responders[script] = script == "pageOnline" ? [redirect](const std::string& s) {
      redirect(s);
      return Json(true);
    }
                                                        : redirect;

    EXPECT_EQ(failure_of([&] { search(); }), (Failure{"LoginRequired", LOGIN_REQUIRED_MESSAGE}));
    EXPECT_EQ(window->shows, 1);
    // The address is checked about once a second during a wait, and a poll may come slightly later
    // than that, which gives the 1.2 seconds.
    EXPECT_LE(clock->time - redirected_at, 1.2);
    // Puts back the answers that the case replaced. The address and the count of shows are not
    // covered by SetUp, so the loop resets them itself.
    SetUp();
  }
}

TEST_F(KorvaneTest, ResultAndStabilityWaitsDoNotLookForTheSignInPage) {
  // The page reaches the sign-in page only after the check that follows loading.
  auto checks = std::make_shared<int>(0);
  // The first check of a search sees the portal and any later one would see the sign-in page.
  // Ending in SearchTimeout instead of LoginRequired therefore proves that these waits make no
  // further check.
  window->responders["pageAddress"] = [checks](const std::string&) {
    ++*checks;
    return Json(*checks == 1 ? EXPLORE : "https://" + LOGIN_HOST + "/authorize");
  };
  window->responders["resultState"] = always("waiting");
  EXPECT_EQ(failure_of([&] { search(); }).kind, "SearchTimeout");

  window->responders["resultState"] = always("results");
  // The counter goes back to zero after this, so the second search also begins with a check that
  // sees the portal.
  window->responders["resultSignature"] = always("");
  *checks = 0;
  EXPECT_EQ(failure_of([&] { search(); }).kind, "SearchTimeout");
  EXPECT_EQ(window->shows, 0);
}

TEST_F(KorvaneTest, LoginChecksRunAtMostOncePerSecondOfAWait) {
  window->responders["searchInputPresent"] = always(false);
  failure_of([&] { search(); });
  // One check before the waits, then the first failed poll and one a second after it.
  size_t checks = window->count("pageAddress");
  size_t polls = window->count("searchInputPresent");
  // 15 seconds at 0.2 a poll make about 75 polls, and one check before the wait plus about one a
  // second make roughly 16. The bounds leave room for rounding in the summed time, but not for a
  // check at every poll.
  EXPECT_GE(polls, 70u);
  EXPECT_GE(checks, 14u);
  EXPECT_LE(checks, 17u);
}

TEST_F(KorvaneTest, CurrentAddressComesFromTheWindowBeforeThePage) {
  struct Case {
    const char* name;
    std::optional<std::string> window_address;
    bool window_fails;
    Json page_address;
    bool login;
    size_t page_reads;
  };
  const std::string login = "https://" + LOGIN_HOST + "/authorize";
  // The window's own answer decides whenever it has one, even against the page. The page is asked
  // when the window has no address or throws, and a page answer that is not a text counts as no
  // sign-in.
  const Case cases[] = {
      {"window knows", login, false, EXPLORE, true, 0},
      {"window knows, not a sign-in", EXPLORE, false, login, false, 0},
      {"window cannot tell", std::nullopt, false, login, true, 1},
      {"window fails", EXPLORE, true, login, true, 1},
      {"page answers no text", std::nullopt, false, nullptr, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->evaluated.clear();
    window->shows = 0;
    window->show_fails = true;  // a window that cannot show still reports the sign-in
    window->address = c.window_address;
    window->url_fails = c.window_fails;
    window->responders["pageAddress"] = always(c.page_address);
    Failure failure = failure_of([&] { search(); });
    EXPECT_EQ(failure.kind, c.login ? "LoginRequired" : "none");
    EXPECT_EQ(window->shows, c.login ? 1 : 0);
    // Only whether the page was asked is compared, not how often, so page_reads serves as zero or
    // not zero.
    EXPECT_EQ(window->count("pageAddress") > 0, c.page_reads > 0);
  }
}

TEST_F(KorvaneTest, SecondSearchDuringARunningOneFailsAtOnce) {
  Failure second;
  size_t loads_during = 0;
  window->responders["resultState"] = [&](const std::string&) {
    // The second search runs on its own thread while the first is held inside this responder. It
    // has to fail at once: if it waited for the first to finish, the join would never return.
    std::thread other([&] { second = failure_of([&] { adapter.search("other"); }); });
    other.join();
    loads_during = window->loads.size();
    return Json("results");
  };
  EXPECT_EQ(search().size(), 2u);
  EXPECT_EQ(second, (Failure{"KorvaneError", SEARCH_BUSY}));
  // Still one load, so the refused search did not navigate the window away from the running one.
  EXPECT_EQ(loads_during, 1u);

  // Released however a search ends.
  window->responders["resultState"] = always("waiting");
  EXPECT_EQ(failure_of([&] { search(); }).kind, "SearchTimeout");
  window->responders["resultState"] = always("results");
  EXPECT_EQ(search().size(), 2u);
}

TEST_F(KorvaneTest, WindowQuirksDoNotStopASearch) {
  // Here no load handler is kept, so the search depends wholly on polling the page, and a hide
  // that throws must not end it.
  auto quiet = std::make_shared<ScriptedWindow>();
  quiet->responders = window->responders;
  quiet->notifies = false;  // the conditions tell when the page is there
  quiet->finishes_loading = false;
  quiet->hide_fails = true;
  adapter.attach_window(quiet);
  EXPECT_EQ(search().size(), 2u);
  EXPECT_EQ(quiet->hides, 1);

  // Online is refused only for an exact false.
  quiet->responders["pageOnline"] = always(nullptr);
  EXPECT_EQ(search().size(), 2u);
}

TEST_F(KorvaneTest, KeywordGoesIntoScriptsAsAJsonLiteral) {
  const std::string keyword = "a \"b\" \\c </script> 中文'); alert(1); ('";
  search(keyword);
  const std::string literal = dump_compact(Json(keyword));
  // Inside the double-quoted literal only the double quotes and the backslash need escaping.
  // Single quotes, brackets and the Chinese text stay as they are, so the keyword remains one
  // string wherever a script uses it.
  EXPECT_EQ(literal, "\"a \\\"b\\\" \\\\c </script> 中文'); alert(1); ('\"");
  EXPECT_NE(window->script("enterKeyword").find("setter.call(input, " + literal + ");"), std::string::npos);
  EXPECT_NE(window->script("resultState").find("const keyword = " + literal + ";"), std::string::npos);
  // Selectors go in the same way.
  EXPECT_NE(window->script("searchInputPresent").find(dump_compact(Json(std::string(SEARCH_INPUT_SELECTOR)))),
            std::string::npos);
}

TEST_F(KorvaneTest, LimitIsClamped) {
  // The accepted range is 1 to 20: 50 is lowered to 20, and 0 is raised to 1 instead of being
  // refused.
  search("x", 50);
  EXPECT_NE(window->script("readCards").find(".slice(0, 20)"), std::string::npos);
  // Both records are cleared because script() returns the first match; otherwise the second check
  // would read the script of the first search.
  window->evaluated.clear();
  window->scripts.clear();
  search("x", 0);
  EXPECT_NE(window->script("readCards").find(".slice(0, 1)"), std::string::npos);
}

// Without the page's component the search icon starts the search, read from the isolated world.
TEST_F(KorvaneTest, SearchIconStartsTheSearchWhenNoComponentDoes) {
  window->responders["searchThroughFramework"] = always(false);
  window->responders["clickSearchIcon"] = always(true);
  EXPECT_EQ(search().size(), 2u);
  EXPECT_EQ(window->count("clickSearchIcon"), 1u);
  // The page's world is only asked, never believed: anything but true counts as not started.
  window->responders["searchThroughFramework"] = always("true");
  // With the icon failing too, the text "true" from the framework is all that is left. Were it
  // accepted, the search would run on to its results.
  window->responders["clickSearchIcon"] = always(false);
  EXPECT_EQ(failure_of([&] { search(); }), (Failure{"SiteLayoutChanged", "无法触发论文检索"}));
}

// The page gets its own window.open back however reading the cards ends.
TEST_F(KorvaneTest, OpenedAddressesAreWatchedOnlyWhileTheCardsAreRead) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "reading fails" : "reading succeeds");
    window->evaluated.clear();
    // A throwing readCards must still be followed by the script that ends the watching, or the
    // page would keep the replacement.
    window->responders["readCards"] =
        fails ? failing("TypeError: card is null") : always(Json::array({card("A", PORTAL + "/articles/1")}));
    // The outcome is ignored on purpose: one of the two runs fails, and only the last three
    // scripts matter here.
    failure_of([&] { search(); });
    const std::vector<std::string> last(window->evaluated.end() - 3, window->evaluated.end());
    EXPECT_EQ(last, (std::vector<std::string>{"watchOpenedAddresses", "readCards", "stopWatchingOpenedAddresses"}));
  }
}

TEST(KorvaneResult, NormalizesRawCards) {
  KorvaneAdapter adapter("https://www.korvane.test", "passport.example");
  // No record means that the card is dropped altogether, which happens when it is not an object or
  // has no usable title.
  struct Case {
    const char* name;
    Json raw;
    std::optional<Json> record;
  };
  const Case cases[] = {
      {"not an object", Json::array({"x"}), std::nullopt},
      {"no title", Json{{"title", " \n "}, {"authors", "A"}}, std::nullopt},
      {"title not a text", Json{{"title", 5}}, std::nullopt},
      {"full card",
       Json{{"title", " Deep \n  graphs "},
            {"authors", "张三,\t李四"},
            {"journal", "Acta"},
            {"year", "2019"},
            {"abstract", "Text  here"},
            {"detail_url", "https://korvane.test/articles/7"}},
       Json{{"title", "Deep graphs"},
            {"authors", "张三, 李四"},
            {"journal", "Acta"},
            {"year", "2019"},
            {"abstract", "Text here"},
            {"detail_url", "https://korvane.test/articles/7"},
            {"source", "Korvane"}}},
      {"placeholders",
       Json{{"title", "T"}, {"authors", nullptr}, {"year", 2019}, {"detail_url", "https://korvane.test/explore"}},
       Json{{"title", "T"},
            {"authors", "作者信息暂缺"},
            {"journal", "来源信息暂缺"},
            {"year", "年份暂缺"},
            {"abstract", "暂无摘要"},
            {"detail_url", ""},
            {"source", "Korvane"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = adapter.normalize_result(c.raw);
    ASSERT_EQ(result.has_value(), c.record.has_value());
    if (result) {
      EXPECT_EQ(result->to_record(), *c.record);
    }
  }
}

TEST(KorvaneLinks, AcceptsOnlyPortalArticles) {
  KorvaneAdapter adapter("https://korvane.test", "passport.example");
  KorvaneAdapter local("http://localhost:8123", "");
  struct Case {
    const KorvaneAdapter* adapter;
    const char* url;
    bool safe;
  };
  const Case cases[] = {
      {&adapter, "https://korvane.test/articles/1", true},
      {&adapter, "https://www.korvane.test/articles/1?from=explore", true},
      {&adapter, "HTTPS://WWW.KORVANE.TEST/articles/1", true},
      {&adapter, "https://korvane.test:443/articles/1", true},
      {&adapter, "https://korvane.test:8443/articles/1", false},
      {&adapter, "http://korvane.test/articles/1", false},
      {&adapter, "https://korvane.test/explore", false},
      {&adapter, "https://korvane.test/articles", false},
      {&adapter, "https://evil.example/articles/1", false},
      {&adapter, "https://korvane.test.evil.example/articles/1", false},
      {&adapter, "https://user@korvane.test/articles/1", false},
      {&adapter, "https://evil.example\\@korvane.test/articles/1", false},
      {&adapter, "/articles/1", false},
      {&adapter, "", false},
      {&local, "http://localhost:8123/articles/1", true},
      {&local, "http://localhost:9999/articles/1", false},
      {&local, "https://korvane.test/articles/1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.adapter->is_safe_korvane_url(c.url), c.safe) << c.url;
  }
}

TEST(KorvaneLinks, RecognisesSignInRedirects) {
  KorvaneAdapter with_provider("https://www.korvane.test", "Passport.Example");
  KorvaneAdapter portal_only("https://www.korvane.test", "");
  struct Case {
    const char* url;
    bool with_provider;
    bool portal_only;
  };
  // The provider matches by whole labels: a subdomain counts, while "notpassport.example" and a
  // longer name that merely begins with it do not. Sign-in paths count on the portal's own host
  // only, in any case and also without a provider. The provider is configured in mixed case to
  // show that its spelling does not matter.
  const Case cases[] = {
      {"https://passport.example/authorize", true, false},
      {"https://ACCOUNTS.passport.example/x", true, false},
      {"https://notpassport.example/x", false, false},
      {"https://passport.example.evil.test/x", false, false},
      {"https://korvane.test/login?next=/explore", true, true},
      {"https://www.korvane.test/user/SignIn", true, true},
      {"https://www.korvane.test/oauth/authorize?client=1", true, true},
      {"https://www.korvane.test/explore", false, false},
      {"https://evil.test/login", false, false},
      {"not a link", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_provider.is_login_redirect_url(c.url), c.with_provider) << c.url;
    EXPECT_EQ(portal_only.is_login_redirect_url(c.url), c.portal_only) << c.url;
  }
}

}  // namespace
}  // namespace mirandel::search
