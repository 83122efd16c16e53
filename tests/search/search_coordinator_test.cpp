// The coordinator's three modes, its messages, its cache, what it logs of provider failures
// and the pool its mixed searches run on, with scripted providers.
#include "search/search_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "core/log.h"
#include "fakes/fake_search_provider.h"
#include "search/korvane_errors.h"
#include "support/temp_dir.h"

namespace mirandel::search {
namespace {

using testing::FakeSearchProvider;
using testing::TempDir;
using testing::usable_paper;

// Scripted providers stand behind a real SearchCoordinator, and the tests check which of them are
// asked, in what order and on which thread, and what outcome or error the caller gets.
// CoordinatorTest uses fakes whose answers and failures are set per test, plus a clock the test
// moves by hand, to cover the modes, messages, cache and logging. CoordinatorQueryPoolTest uses
// providers that block at a shared gate, so that a mixed search can be examined while its queries
// are still running. The gate has to be released before the search threads are joined, or both
// sides would wait for ever.
Json papers(const std::string& prefix, int count) {
  Json list = Json::array();
  for (int i = 1; i <= count; ++i) list.push_back(usable_paper(prefix + " " + std::to_string(i)));
  return list;
}

// Keeps the order of the records, so one comparison checks merge order, duplicates and count
// together.
std::vector<std::string> titles(const Json& records) {
  std::vector<std::string> out;
  for (const Json& record : records) out.push_back(record["title"]);
  return out;
}

// Also used for providers other than Crossref. The coordinator words its own messages, so the text
// thrown here does not show in the outcomes that are checked.
void unreachable() { throw ProviderUnavailable("Crossref 暂时无法连接"); }

class CoordinatorTest : public ::testing::Test {
 protected:
  // The order is significant: make() fills the provider map in it, and mixed results are merged in
  // map order.
  const std::vector<std::string> keys = {"crossref", "openalex", "arxiv", "pubmed", "semanticscholar", "korvane"};
  std::map<std::string, std::shared_ptr<FakeSearchProvider>> fakes;
  // The coordinator's clock, in seconds. Tests add to it to age cached outcomes without waiting.
  double now = 1000.0;

  // Call this before fake(), since it creates the fakes, and script them afterwards, since a
  // further call replaces them all. Crossref is the primary, Korvane the fallback, and cached
  // outcomes live 300 seconds. A fake without a script answers an empty list.
  std::unique_ptr<SearchCoordinator> make(size_t cache_size = 60) {
    ProviderMap map;
    for (const auto& key : keys) {
      fakes[key] = std::make_shared<FakeSearchProvider>();
      map.emplace_back(key, fakes[key]);
    }
    // The clock captures this and reads now at each call, so later changes to now reach a
    // coordinator that already exists.
    return std::make_unique<SearchCoordinator>(map, "crossref", "korvane", 300.0, cache_size, [this] { return now; });
  }
  // at() throws for a key make() has not added, where operator[] would insert a null pointer and
  // dereference it.
  FakeSearchProvider& fake(const std::string& key) { return *fakes.at(key); }
};

TEST_F(CoordinatorTest, AutomaticModeAnswersFromThePrimaryWithItsLabel) {
  auto coordinator = make();
  Json answer = papers("Crossref", 2);
  // A paper that names its own source keeps it; the provider's label is filled in only where none
  // is given.
  answer[1]["source"] = "Elsewhere";
  // The placeholder for missing authors makes this record unusable, so it is dropped and the
  // message counts 2, not 3.
  answer.push_back(Json{{"title", "unusable"}, {"authors", "作者信息暂缺"}, {"abstract", "x"}});
  fake("crossref").answer(answer);

  auto outcome = coordinator->search("graph networks", 10, "published", "auto");
  EXPECT_EQ(outcome->source, "crossref");
  EXPECT_EQ(outcome->message, "Crossref 找到 2 篇相关论文");
  ASSERT_EQ(outcome->results.size(), 2u);
  EXPECT_EQ(outcome->results[0]["source"], "Crossref");
  EXPECT_EQ(outcome->results[1]["source"], "Elsewhere");
  // The sort reaches the primary in automatic mode; the keyword goes out as the caller wrote it.
  ASSERT_EQ(fake("crossref").call_count(), 1u);
  EXPECT_EQ(fake("crossref").calls()[0].sort, "published");
  EXPECT_EQ(fake("crossref").calls()[0].keyword, "graph networks");
  EXPECT_EQ(fake("korvane").call_count(), 0u);
}

// One row of the fallback table: how primary and fallback behave, and the source and message the
// caller must then see.
struct FallbackCase {
  const char* name;
  bool primary_fails;
  int fallback_records;  // -1: the fallback fails with KorvaneError
  const char* source;
  const char* message;
};

TEST_F(CoordinatorTest, AutomaticModeFallsBackWithItsMessages) {
  const FallbackCase cases[] = {
      {"primary empty", false, 3, "korvane", "Crossref 无结果，已自动切换至 Korvane，找到 3 篇论文"},
      {"primary down", true, 2, "korvane", "Crossref 连接失败，已自动切换至 Korvane，找到 2 篇论文"},
      {"both empty", false, 0, "Crossref + Korvane", "两个数据源均未找到相关论文，请尝试更具体的关键词"},
      {"primary down, fallback empty", true, 0, "Crossref + Korvane",
       "两个数据源均未找到相关论文，请尝试更具体的关键词"},
      {"both down", true, -1, "", "Crossref 与 Korvane 当前均不可用，请检查网络后重试"},
  };
  for (const auto& c : cases) {
    // A new coordinator per row gives an empty cache and fresh call counts. All rows search the
    // same keyword, so a shared cache would answer later rows from earlier ones.
    auto coordinator = make();
    if (c.primary_fails) fake("crossref").fail_with(unreachable);
    if (c.fallback_records < 0) {
      fake("korvane").fail_with([] { throw KorvaneError("已有检索正在进行，请稍候"); });
    } else {
      fake("korvane").answer(papers("Portal", c.fallback_records));
    }
    try {
      auto outcome = coordinator->search("quantum", 10, "published", "auto");
      EXPECT_EQ(outcome->source, c.source) << c.name;
      EXPECT_EQ(outcome->message, c.message) << c.name;
      // Also catches a missing error: in the row marked -1 the search must throw, and if it
      // returned instead, no result size could equal -1.
      EXPECT_EQ(static_cast<int>(outcome->results.size()), c.fallback_records) << c.name;
      for (const Json& record : outcome->results) EXPECT_EQ(record["source"], "Korvane") << c.name;
    } catch (const ProviderUnavailable& error) {
      // The reverse check: a row that expects an outcome fails here if the search throws.
      EXPECT_EQ(c.fallback_records, -1) << c.name;
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
    // The fallback is always asked by relevance.
    ASSERT_EQ(fake("korvane").call_count(), 1u) << c.name;
    EXPECT_EQ(fake("korvane").calls()[0].sort, "relevance") << c.name;
  }
}

TEST_F(CoordinatorTest, FallbackErrorPassesThroughWhenThePrimaryFoundNothing) {
  auto coordinator = make();
  // Crossref has no script and so answers nothing, which is not a failure. Only when both sources
  // fail are the errors merged into one message; here the login request must arrive unchanged.
  fake("korvane").fail_with([] { throw LoginRequired("请先在弹出的窗口中登录 Korvane"); });
  try {
    coordinator->search("quantum");
    FAIL() << "the login request must reach the caller";
  } catch (const LoginRequired& error) {
    EXPECT_STREQ(error.what(), "请先在弹出的窗口中登录 Korvane");
  }
}

TEST_F(CoordinatorTest, SingleSourceModeWordsItsOwnMessages) {
  auto coordinator = make();
  fake("arxiv").answer(papers("Arxiv", 5));
  // The source is trimmed and lowercased before it is matched. The limit cuts five papers to
  // three, and the message counts what is left after the cut.
  auto found = coordinator->search("x", 3, "published", " ArXiv ");
  EXPECT_EQ(found->source, "arxiv");
  EXPECT_EQ(found->message, "arXiv 找到 3 篇相关论文");
  EXPECT_EQ(found->results.size(), 3u);
  EXPECT_EQ(found->results[0]["source"], "arXiv");
  EXPECT_EQ(fake("arxiv").calls()[0].sort, "relevance");  // only automatic mode passes the sort

  fake("pubmed").answer(Json::array());
  auto empty = coordinator->search("x", 10, "relevance", "pubmed");
  EXPECT_EQ(empty->source, "pubmed");
  EXPECT_EQ(empty->message, "PubMed 未找到相关论文，请尝试更具体的关键词");

  fake("crossref").answer(papers("Crossref", 1));
  coordinator->search("x", 10, "published", "crossref");
  // Even the primary is asked by relevance when it is chosen by name.
  EXPECT_EQ(fake("crossref").calls().back().sort, "relevance");

  // Three different exception types must all become the same ProviderUnavailable wording. The
  // texts "login" and "anything" must not show through; only the provider's label varies.
  const std::pair<const char*, std::function<void()>> failing[] = {
      {"semanticscholar", [] { throw ProviderUnavailable("Semantic Scholar 暂时无法连接"); }},
      {"korvane", [] { throw LoginRequired("login"); }},
      {"openalex", [] { throw PaperSearchError("anything"); }},
  };
  const char* expected[] = {"Semantic Scholar 暂时无法连接，请稍后重试或改用其他数据源",
                            "Korvane 暂时无法连接，请稍后重试或改用其他数据源",
                            "OpenAlex 暂时无法连接，请稍后重试或改用其他数据源"};
  for (size_t i = 0; i < 3; ++i) {
    fake(failing[i].first).fail_with(failing[i].second);
    try {
      coordinator->search("x", 10, "relevance", failing[i].first);
      ADD_FAILURE() << failing[i].first;
    } catch (const ProviderUnavailable& error) {
      EXPECT_STREQ(error.what(), expected[i]);
    }
  }

  // A portal without an address is not unreachable: its own error reaches the caller.
  fake("korvane").fail_with([] { throw PortalNotSetUp("尚未设置 Korvane 门户地址"); });
  try {
    coordinator->search("x", 10, "relevance", "korvane");
    // Any other exception type would escape the handler below and fail the test as well.
    ADD_FAILURE() << "the missing address must reach the caller";
  } catch (const PortalNotSetUp& error) {
    EXPECT_STREQ(error.what(), "尚未设置 Korvane 门户地址");
  }

  try {
    // A source that is neither a mode nor a provider key is refused, and the message repeats the
    // name.
    coordinator->search("x", 10, "relevance", "foo");
    FAIL() << "unknown source";
  } catch (const ProviderUnavailable& error) {
    EXPECT_STREQ(error.what(), "未知的数据源：foo");
  }
}

TEST_F(CoordinatorTest, BlankOrCapitalisedAutoMeansAutomatic) {
  auto coordinator = make();
  fake("crossref").answer(papers("Crossref", 1));
  for (const char* source : {" AUTO ", "", "  "}) {
    EXPECT_EQ(coordinator->search(std::string("k") + source, 10, "relevance", source)->source, "crossref") << source;
  }
}

TEST_F(CoordinatorTest, MixedModeStopsOnceTheLimitIsReached) {
  auto coordinator = make();
  // Ten usable papers from one API meet the limit of 10 exactly.
  fake("crossref").answer(papers("Crossref", 10));
  auto outcome = coordinator->search("x", 10, "relevance", "hybrid");
  EXPECT_EQ(outcome->source, "hybrid");
  // The other four APIs answered nothing, so the message names Crossref alone.
  EXPECT_EQ(outcome->message, "混合检索（Crossref）找到 10 篇相关论文");
  EXPECT_EQ(fake("korvane").call_count(), 0u);  // the portal is never driven when the APIs suffice
}

TEST_F(CoordinatorTest, MixedModeMergesInMapOrderWithoutDuplicates) {
  auto coordinator = make();
  // The first provider answers last; the merge order must not change.
  fake("crossref").delay(std::chrono::milliseconds(50));
  // The first paper carries a DOI link and the second only a title, giving the merge one duplicate
  // of each kind to find.
  fake("crossref").answer(Json::array({usable_paper("A", "https://doi.org/10.1/a"), usable_paper("Same Title")}));
  fake("openalex").fail_with(unreachable);
  // The first repeats a DOI link in other letter case, the second a title in other case. Both are
  // dropped as duplicates and only E is new.
  fake("arxiv").answer(
      Json::array({usable_paper("A again", "https://DOI.org/10.1/A"), usable_paper("same title"), usable_paper("E")}));
  fake("pubmed").answer(Json::array());
  fake("semanticscholar").answer(Json::array({usable_paper("Same Title")}));  // only a duplicate: still answering
  fake("korvane").answer(Json::array({usable_paper("G", "", "Korvane"), usable_paper("H"), usable_paper("I")}));

  auto outcome = coordinator->search("x", 5, "published", "hybrid");
  EXPECT_EQ(titles(outcome->results), (std::vector<std::string>{"A", "Same Title", "E", "G", "H"}));
  // OpenAlex failed and PubMed was empty, so neither is named. Semantic Scholar is named although
  // its only paper was a duplicate.
  EXPECT_EQ(outcome->message, "混合检索（Crossref、arXiv、Semantic Scholar、Korvane）找到 5 篇相关论文");
  // E had no source of its own and gets the label of the provider that returned it, as H does from
  // Korvane.
  EXPECT_EQ(outcome->results[2]["source"], "arXiv");
  EXPECT_EQ(outcome->results[4]["source"], "Korvane");
  for (const auto& key : keys) {
    for (const auto& call : fake(key).calls()) EXPECT_EQ(call.sort, "relevance") << key;
  }
}

TEST_F(CoordinatorTest, MixedModeWithNothingFoundIsEmptyNotAnError) {
  auto coordinator = make();
  for (const auto& key : keys) fake(key).fail_with(unreachable);
  // Replaces the failure set just above, so one provider answers with nothing while the others
  // fail. The message covers both situations.
  fake("pubmed").answer(Json::array());
  auto outcome = coordinator->search("x", 10, "relevance", "hybrid");
  EXPECT_TRUE(outcome->results.empty());
  EXPECT_EQ(outcome->source, "hybrid");
  EXPECT_EQ(outcome->message, "混合检索未找到相关论文（全部数据源均无结果或暂时不可用）");
}

TEST_F(CoordinatorTest, CacheKeyFoldsBlanksAndCaseButKeepsOtherArguments) {
  auto coordinator = make();
  fake("crossref").answer(papers("Crossref", 2));
  auto first = coordinator->search("Deep  Learning", 10, "relevance", "auto");
  auto second = coordinator->search(" deep learning ", 10, "relevance", "AUTO");
  // Compares shared pointers, not contents: the second search must return the same stored object.
  EXPECT_EQ(first, second);  // the very outcome stored
  EXPECT_EQ(fake("crossref").call_count(), 1u);

  coordinator->search("deep learning", 5, "relevance", "auto");
  coordinator->search("deep learning", 10, "published", "auto");
  coordinator->search("deep learning", 10, "relevance", "crossref");
  coordinator->search("deep learning", 25, "relevance", "auto");  // clamps to 20: a new entry
  coordinator->search("deep learning", 20, "relevance", "auto");  // ...which this one shares
  // The first search asked once. Limit 5, the published sort, the named source and limit 25 each
  // add a call, making 5; limit 20 finds the entry stored for 25.
  EXPECT_EQ(fake("crossref").call_count(), 5u);
}

TEST_F(CoordinatorTest, CachedOutcomesExpireAfterTheirTimeToLive) {
  auto coordinator = make();
  fake("crossref").answer(papers("Old", 1));
  auto old_outcome = coordinator->search("x");
  now += 299.9;
  // This hit, 0.1 seconds before expiry, must not renew the entry, or the search after the next
  // step would still find it.
  EXPECT_EQ(coordinator->search("x"), old_outcome);

  now += 0.1;  // 300 s after storing: expired
  fake("crossref").answer(papers("New", 1));
  auto fresh = coordinator->search("x");
  EXPECT_NE(fresh, old_outcome);
  EXPECT_EQ(fresh->results[0]["title"], "New 1");
  EXPECT_EQ(coordinator->search("x"), fresh);  // the new outcome replaced the old entry
  EXPECT_EQ(fake("crossref").call_count(), 2u);
}

TEST_F(CoordinatorTest, TheSixtyFirstStoredOutcomeEvictsTheFirst) {
  auto coordinator = make();
  fake("crossref").answer(papers("Crossref", 1));
  // Runs from 0 to 60, which is 61 distinct keywords against the default capacity of 60.
  for (int i = 0; i <= 60; ++i) coordinator->search("keyword " + std::to_string(i));
  EXPECT_EQ(fake("crossref").call_count(), 61u);
  // Checked before keyword 0, because asking for keyword 0 again stores an entry and pushes
  // another one out.
  coordinator->search("keyword 1");  // still cached
  EXPECT_EQ(fake("crossref").call_count(), 61u);
  coordinator->search("keyword 0");  // evicted: asked again
  EXPECT_EQ(fake("crossref").call_count(), 62u);
}

TEST_F(CoordinatorTest, EmptyOutcomesAndFailuresAreNotCached) {
  auto coordinator = make();
  // arXiv has no script and answers nothing. The second, identical search must ask it again.
  coordinator->search("nothing", 10, "relevance", "arxiv");
  coordinator->search("nothing", 10, "relevance", "arxiv");
  EXPECT_EQ(fake("arxiv").call_count(), 2u);

  fake("pubmed").fail_with(unreachable);
  EXPECT_THROW(coordinator->search("x", 10, "relevance", "pubmed"), ProviderUnavailable);
  fake("pubmed").answer(papers("PubMed", 1));
  // The same search that just failed now succeeds, so the failure was not remembered.
  EXPECT_EQ(coordinator->search("x", 10, "relevance", "pubmed")->results.size(), 1u);
}

// A marker for the table below. It has to differ from the real source names and from the empty
// string, which stands for ProviderUnavailable.
constexpr const char* FAULT = "fault";

// One row of the failure table: which provider fails in which mode, what the caller gets, and what
// reaches the log.
struct FailureCase {
  const char* name;
  const char* mode;     // the search's source argument
  const char* failing;  // the provider that fails
  std::function<void()> raise;
  // The outcome's source; "" when the search fails with ProviderUnavailable, FAULT when the
  // provider's own error reaches the caller.
  const char* source;
  const char* message;              // the outcome's or the error's message
  std::vector<std::string> logged;  // what the log must now hold; empty: nothing is logged
};

// Failures providers are expected to raise stay quiet; any other is logged with its type and
// message. Where other providers answer, the answer is the same either way; a source chosen
// alone is not called unreachable for a fault of the program, which reaches the caller.
TEST_F(CoordinatorTest, OnlyUnexpectedProviderFailuresAreLoggedAndNoFaultReadsAsUnreachable) {
  // Type names from typeid differ between compilers, so the expected text is taken at run time.
  const std::string logic_error_type = typeid(std::logic_error).name();
  const std::string out_of_range_type = typeid(std::out_of_range).name();
  const char* fallback_message = "Crossref 连接失败，已自动切换至 Korvane，找到 2 篇论文";
  // One paper from Crossref and two from the portal give 3. The failing provider is left out of
  // the names.
  const char* mixed_message = "混合检索（Crossref、Korvane）找到 3 篇相关论文";
  const char* single_message = "arXiv 暂时无法连接，请稍后重试或改用其他数据源";
  const FailureCase cases[] = {
      {"automatic, unavailable", "auto", "crossref", unreachable, "korvane", fallback_message, {}},
      {"automatic, fault",
       "auto",
       "crossref",
       [] { throw std::logic_error("broken invariant"); },
       "korvane",
       fallback_message,
       {"Crossref", logic_error_type, "broken invariant"}},
      {"mixed, blank keyword",
       "hybrid",
       "openalex",
       [] { throw ValidationError("请输入检索关键词"); },
       "hybrid",
       mixed_message,
       {}},
      {"mixed, portal kind",
       "hybrid",
       "openalex",
       [] { throw SearchTimeout("timed out"); },
       "hybrid",
       mixed_message,
       {}},
      {"mixed, fault",
       "hybrid",
       "openalex",
       [] { throw std::logic_error("bad index"); },
       "hybrid",
       mixed_message,
       {"OpenAlex", logic_error_type, "bad index"}},
      {"mixed, not a standard exception",
       "hybrid",
       "pubmed",
       [] { throw 42; },
       "hybrid",
       mixed_message,
       {"PubMed", "unknown type"}},
      {"single, search error",
       "arxiv",
       "arxiv",
       [] { throw PaperSearchError("arXiv feed broken"); },
       "",
       single_message,
       {}},
      {"single, fault",
       "arxiv",
       "arxiv",
       [] { throw std::out_of_range("past the end"); },
       FAULT,
       "past the end",
       {"arXiv", out_of_range_type, "past the end"}},
      {"single, not a standard exception",
       "arxiv",
       "arxiv",
       [] { throw 42; },
       FAULT,
       "arXiv failed with an exception of unknown type",
       {"arXiv", "unknown type"}},
  };
  TempDir dir;
  ASSERT_TRUE(log::install_file(dir / "app.log"));
  // The length of the log before the current case. All cases share one file, so this offset
  // separates the new lines from the old.
  size_t log_size = 0;
  for (const auto& c : cases) {
    auto coordinator = make();
    fake("crossref").answer(papers("Crossref", 1));
    fake("korvane").answer(papers("Portal", 2));
    // Must follow the two answers above: when Crossref is the failing provider, the failure has to
    // replace its answer.
    fake(c.failing).fail_with(c.raise);
    try {
      auto outcome = coordinator->search("x", 10, "relevance", c.mode);
      EXPECT_EQ(outcome->source, c.source) << c.name;
      EXPECT_EQ(outcome->message, c.message) << c.name;
    } catch (const ProviderUnavailable& error) {
      EXPECT_STREQ(c.source, "") << c.name;
      EXPECT_STREQ(error.what(), c.message) << c.name;
    } catch (const std::exception& error) {
      // A thrown 42 arrives here too, because the coordinator turns it into a standard exception
      // that says the type is unknown. Uncaught as an int, it would miss both handlers.
      EXPECT_STREQ(c.source, FAULT) << c.name;
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }

    std::string content = testing::read_text(dir / "app.log");
    std::string added = content.substr(log_size);
    log_size = content.size();
    // The loop below checks nothing when no text is listed, so silence needs its own check.
    if (c.logged.empty()) {
      EXPECT_EQ(added, "") << c.name;
    }
    for (const std::string& part : c.logged) EXPECT_NE(added.find(part), std::string::npos) << c.name << ": " << added;
  }
}

// Holds the calls of several providers until released, and counts how many it holds at once.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts this call before taking the maximum, so the peak includes it.
    most_held_ = std::max(most_held_, ++held_);
    // Waiters in pass() and in wait_until_held() share one condition variable, hence notify_all:
    // waking a single thread could pick one whose condition has not changed.
    changed_.notify_all();
    // Waiting gives up the mutex, which lets further calls enter and be counted while this one is
    // held.
    changed_.wait(lock, [this] { return released_; });
    --held_;
  }
  // Has no time limit, so call it before release() and with a count the providers can reach
  // together.
  void wait_until_held(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= count; });
  }
  // Lets every waiting and later call through.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never set back to false, so releasing twice does no harm.
    released_ = true;
    changed_.notify_all();
  }
  size_t most_held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t held_ = 0;
  size_t most_held_ = 0;
  bool released_ = false;
};

// Answers one paper named after its source, after the gate when it has one, and notes the
// thread of every call.
class HeldProvider : public SearchProvider {
 public:
  // The gate is not owned and must outlive the calls. A null gate makes the provider answer at
  // once.
  HeldProvider(const std::string& title, Gate* gate) : records_(Json::array({usable_paper(title)})), gate_(gate) {}

  // Several searches may call this at the same time, each on its own thread.
  Json search(const std::string&, int, const std::string&) override {
    {
      // The lock ends with this block, before the gate. Held any longer, it would block threads()
      // and other calls to this provider while this one waits.
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
    }
    if (gate_) gate_->pass();
    // Needs no lock, because the records do not change after construction.
    return records_;
  }
  // Returns a copy, so the caller can read it while further calls are being noted.
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  Json records_;
  Gate* gate_;
  std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

// Every test releases the gate before it joins its searches: a failed expectation must not
// leave the coordinator waiting for held queries when it is destroyed.
class CoordinatorQueryPoolTest : public ::testing::Test {
 protected:
  const std::vector<std::string> api_keys = {"crossref", "openalex", "arxiv", "pubmed", "semanticscholar"};
  // Each provider's paper is titled with its key, so these titles show the merge order directly:
  // the APIs in map order, then the portal.
  const std::vector<std::string> merged_titles = {"crossref", "openalex",        "arxiv",
                                                  "pubmed",   "semanticscholar", "korvane"};
  // Declared first and therefore destroyed last, after the coordinator and the providers that
  // point to it.
  Gate gate;
  std::vector<std::shared_ptr<HeldProvider>> apis;
  std::shared_ptr<HeldProvider> portal = std::make_shared<HeldProvider>("korvane", nullptr);
  std::unique_ptr<SearchCoordinator> coordinator;

  void SetUp() override {
    ProviderMap map;
    for (const auto& key : api_keys) {
      apis.push_back(std::make_shared<HeldProvider>(key, &gate));
      map.emplace_back(key, apis.back());
    }
    map.emplace_back("korvane", portal);
    coordinator = std::make_unique<SearchCoordinator>(map);
  }
  // Covers a test that stops early at a failed assertion. For one that has already released the
  // gate this changes nothing.
  void TearDown() override { gate.release(); }
};

TEST_F(CoordinatorQueryPoolTest, MixedSearchAsksTheApisAtOnceOnItsPoolAndThePortalInItsTurn) {
  // The search thread writes caller and outcome, and the test reads them only after join(), so
  // they need no lock.
  std::thread::id caller;
  std::shared_ptr<const SearchOutcome> outcome;
  std::thread search([&] {
    caller = std::this_thread::get_id();
    outcome = coordinator->search("graphs", 10, "relevance", "hybrid");
  });
  // Asked one after another, the first query would stay at the closed gate and the count would
  // never reach five.
  gate.wait_until_held(api_keys.size());  // all held together: none waited for another
  EXPECT_EQ(coordinator->query_pool().thread_count(), api_keys.size());
  // With the APIs still held, nothing is merged yet, so the portal must not have been asked.
  EXPECT_TRUE(portal->threads().empty());
  gate.release();
  search.join();

  // Six papers stay under the limit of 10, so the portal is needed and none is cut.
  EXPECT_EQ(titles(outcome->results), merged_titles);
  for (const auto& api : apis) {
    ASSERT_EQ(api->threads().size(), 1u);
    EXPECT_NE(api->threads()[0], caller);
  }
  // The portal is asked by the search itself, once the answers before it are merged.
  EXPECT_EQ(portal->threads(), std::vector<std::thread::id>{caller});
}

TEST_F(CoordinatorQueryPoolTest, ConcurrentMixedSearchesNeverRunMoreQueriesThanThePoolsCap) {
  const size_t cap = coordinator->query_pool().max_threads();
  EXPECT_EQ(cap, MAX_QUERY_THREADS);
  // Each search makes five pooled queries. With a cap of 12, for example, 12 / 5 + 2 is 4 searches
  // and 20 queries, so 8 would have to wait. Rounding down still leaves at least 6 more than the
  // cap.
  const size_t searches = cap / api_keys.size() + 2;  // more queries than the cap, so some must wait
  // Sized before the threads start, so each writes its own slot and the vector never moves.
  std::vector<std::shared_ptr<const SearchOutcome>> outcomes(searches);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < searches; ++i) {
    // i is captured by value because the loop changes it while threads run. Distinct keywords keep
    // the searches from sharing cached outcomes.
    threads.emplace_back(
        [&, i] { outcomes[i] = coordinator->search("topic " + std::to_string(i), 10, "relevance", "hybrid"); });
  }
  // Every held query occupies a pool thread, so the pool is full here and the remaining queries
  // are queued.
  gate.wait_until_held(cap);
  EXPECT_EQ(coordinator->query_pool().thread_count(), cap);
  gate.release();
  for (auto& thread : threads) thread.join();

  // Read after all joins, so it also covers the queued queries that ran once the gate was open.
  EXPECT_EQ(gate.most_held(), cap);
  EXPECT_EQ(coordinator->query_pool().peak_thread_count(), cap);
  // Queries that had to wait must still be merged in their proper place.
  for (const auto& outcome : outcomes) EXPECT_EQ(titles(outcome->results), merged_titles);
}

}  // namespace
}  // namespace mirandel::search
