// The search service built alone on fake providers: search with its failure kinds, one
// search at a time, cancellation from another thread, DOI lookup and paper relations through
// the settings.
#include "api/search_service.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/files.h"
#include "fakes/fake_search_provider.h"
#include "fakes/fake_web_service.h"
#include "fakes/gated_search_provider.h"
#include "search/korvane_errors.h"
#include "support/temp_dir.h"

namespace mirandel::search {
namespace {

using testing::FakeSearchProvider;
using testing::FakeWebService;
using testing::GatedSearchProvider;
using testing::ScopedEnv;
using testing::TempDir;
using testing::usable_paper;

// Runs the search service against fake providers for two named sources and one gated source, with
// a real history store in a temporary folder. A search passes from the service through the
// coordinator to a provider, and its keyword enters the history only when records come back. Tests
// that need a search in progress start it on a second thread, wait until the gated provider is
// entered, act from the test's thread, then open the gate and join. The answers are compared as
// whole JSON objects wherever the exact shape matters.
class SearchApiTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeSearchProvider> crossref = std::make_shared<FakeSearchProvider>();
  std::shared_ptr<FakeSearchProvider> korvane = std::make_shared<FakeSearchProvider>();
  std::shared_ptr<GatedSearchProvider> slow =
      std::make_shared<GatedSearchProvider>(Json::array({usable_paper("Slow but found")}));
  // The tests share this store with the service, so they can seed it before a search and compare
  // it afterwards.
  std::shared_ptr<HistoryStore> history = std::make_shared<HistoryStore>(50, dir / "history.json");
  // No caching, so that each search reaches the providers.
  api::SearchService api{
      std::make_shared<SearchCoordinator>(ProviderMap{{"crossref", crossref}, {"slow", slow}, {"korvane", korvane}},
                                          "crossref", "korvane", 0.0),
      history};

  // Builds the complete failed answer, so comparing with it also shows that no extra field slipped
  // in. Only the "cancelled" kind carries the additional flag.
  static Json failure(const std::string& kind, const std::string& message) {
    Json answer{{"ok", false}, {"kind", kind}, {"message", message}};
    if (kind == "cancelled") answer["cancelled"] = true;
    return answer;
  }
};

TEST_F(SearchApiTest, ABlankKeywordIsRefusedBeforeTheLock) {
  // This search exists only to occupy the service, so its answer is dropped.
  std::thread runner([&] { api.search("slow topic", 10, "relevance", "slow"); });
  // Without this wait the calls below could run before the search has started, and "busy" would
  // depend on thread timing.
  slow->wait_until_entered();
  // The keywords are made of a space, a tab and the ideographic space U+3000, or are empty. They
  // answer "validation" even though a search is running, while a real keyword gets "busy".
  for (const std::string keyword : {" \t\u3000 ", ""}) {
    EXPECT_EQ(api.search(keyword), failure("validation", "请输入检索关键词")) << keyword;
  }
  EXPECT_EQ(api.search("graphs"), failure("busy", "已有检索正在进行，请稍候"));
  // The gate has to open before the join, or the runner would stay blocked in the provider and the
  // join would not return.
  slow->open();
  runner.join();
  EXPECT_EQ(crossref->call_count(), 0u);
}

TEST_F(SearchApiTest, RecordsPutTheKeywordFirstInTheHistory) {
  history->add("older topic");
  crossref->answer(Json::array({usable_paper("One"), usable_paper("Two")}));

  // The count arrives as text and the source in capitals with spaces. They still work as the
  // number 5 and the automatic choice, and the inner line break and double spaces of the keyword
  // shrink to single spaces.
  Json answer = api.search("  graph \n  networks ", "5", "published", " AUTO ");
  ASSERT_EQ(answer["ok"], true) << answer;
  // The keys are gathered in iteration order, so this checks the order of the fields as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "keyword", "results", "history", "source", "message"}));
  EXPECT_EQ(answer["keyword"], "graph networks");
  ASSERT_EQ(answer["results"].size(), 2u);
  EXPECT_EQ(answer["results"][0]["title"], "One");
  EXPECT_EQ(answer["results"][0]["source"], "Crossref");
  // The top-level source is the provider's key, while each record and the message carry its
  // display name.
  EXPECT_EQ(answer["source"], "crossref");
  EXPECT_EQ(answer["message"], "Crossref 找到 2 篇相关论文");
  // The newest keyword comes first, so the seeded topic moves to second place.
  ASSERT_EQ(answer["history"].size(), 2u);
  EXPECT_EQ(answer["history"][0]["keyword"], "graph networks");
  EXPECT_EQ(answer["history"][1]["keyword"], "older topic");
  EXPECT_EQ(answer["history"], history->get_all());
  // The cleaned keyword and the page's count and sort reach the provider.
  ASSERT_EQ(crossref->call_count(), 1u);
  EXPECT_EQ(crossref->calls()[0].keyword, "graph networks");
  EXPECT_EQ(crossref->calls()[0].limit, 5);
  EXPECT_EQ(crossref->calls()[0].sort, "published");
}

TEST_F(SearchApiTest, NoRecordsLeaveTheHistoryAsItWas) {
  history->add("older topic");
  Json before = history->get_all();
  // Neither fake was given records, so the automatic search tries both sources, and the answer
  // names the two together.
  Json answer = api.search("nothing to find");
  EXPECT_EQ(answer, (Json{{"ok", true},
                          {"keyword", "nothing to find"},
                          {"results", Json::array()},
                          {"history", before},
                          {"source", "Crossref + Korvane"},
                          {"message", "两个数据源均未找到相关论文，请尝试更具体的关键词"}}));
  EXPECT_EQ(history->get_all(), before);
}

TEST_F(SearchApiTest, EveryFailureBecomesItsKind) {
  struct Case {
    const char* name;
    const char* source;
    // Chooses how the first source lets the search down: by an error when true, by an empty result
    // when false. With "auto" both lead on to the portal.
    bool crossref_fails;
    // What the portal throws when it is asked. The unknown source needs no error, because the name
    // itself is refused.
    std::function<void()> korvane_raises;
    const char* kind;
    const char* message;
  };
  // In the "auto" rows with an empty first source, known errors keep their own text and differ
  // only in kind, while unrecognised ones get one general message. If the first source failed as
  // well, the portal's time-out is reported as "network" with a text naming both sources.
  const Case cases[] = {
      {"portal login after an empty primary", "auto", false, [] { throw LoginRequired("请先登录 Korvane"); }, "login",
       "请先登录 Korvane"},
      {"portal time-out", "auto", false, [] { throw SearchTimeout("Korvane 响应超时"); }, "timeout",
       "Korvane 响应超时"},
      {"portal offline", "auto", false, [] { throw NetworkUnavailable("网络不可用"); }, "network", "网络不可用"},
      {"portal layout", "auto", false, [] { throw SiteLayoutChanged("页面结构已变化"); }, "layout", "页面结构已变化"},
      {"other portal error", "auto", false, [] { throw KorvaneError("Korvane 检索失败"); }, "search",
       "Korvane 检索失败"},
      {"provider unavailable", "auto", false, [] { throw ProviderUnavailable("Korvane 暂时无法连接"); }, "network",
       "Korvane 暂时无法连接"},
      {"invalid argument", "auto", false, [] { throw ValidationError("请输入检索关键词"); }, "search",
       "请输入检索关键词"},
      {"invalid argument of the library", "auto", false, [] { throw std::invalid_argument("bad limit"); }, "search",
       "bad limit"},
      {"anything else", "auto", false, [] { throw std::runtime_error("boom"); }, "unexpected",
       "检索过程中发生未知错误，请重新启动软件后再试"},
      {"bare paper search error", "auto", false, [] { throw PaperSearchError("odd"); }, "unexpected",
       "检索过程中发生未知错误，请重新启动软件后再试"},
      {"both automatic sources down", "auto", true, [] { throw SearchTimeout("Korvane 响应超时"); }, "network",
       "Crossref 与 Korvane 当前均不可用，请检查网络后重试"},
      // A chosen source words every failure as unreachable, a login request included.
      {"chosen portal asks for a login", "korvane", false, [] { throw LoginRequired("请先登录 Korvane"); }, "network",
       "Korvane 暂时无法连接，请稍后重试或改用其他数据源"},
      // ...but a fault of the program as the fault it is, not as a source out of reach.
      {"chosen portal fails with a fault", "korvane", false, [] { throw std::logic_error("broken"); }, "unexpected",
       "检索过程中发生未知错误，请重新启动软件后再试"},
      {"unknown source", "foo", false, nullptr, "network", "未知的数据源：foo"},
      // A portal with no address is named as such, chosen alone or as the fallback.
      {"portal not set up, chosen", "korvane", false, [] { throw PortalNotSetUp("尚未设置"); }, "not_set_up",
       "尚未设置"},
      {"portal not set up, fallback", "auto", false, [] { throw PortalNotSetUp("尚未设置"); }, "not_set_up",
       "尚未设置"},
  };
  // Both fakes are set again in each round, so no row depends on the one before it.
  for (const Case& c : cases) {
    if (c.crossref_fails) {
      crossref->fail_with([] { throw ProviderUnavailable("Crossref 暂时无法连接"); });
    } else {
      crossref->answer(Json::array());
    }
    korvane->fail_with(c.korvane_raises);
    EXPECT_EQ(api.search("graphs", 10, "relevance", c.source), failure(c.kind, c.message)) << c.name;
  }
  EXPECT_EQ(history->get_all(), Json::array());
  // Every failure gave the lock back.
  korvane->answer(Json::array({usable_paper("Portal paper")}));
  // The first source still answers with an empty list from the last row, so this success comes
  // from the portal as fallback.
  EXPECT_EQ(api.search("graphs")["ok"], true);
}

TEST_F(SearchApiTest, AFailedHistoryWriteIsUnexpected) {
  crossref->answer(Json::array({usable_paper("One")}));
  // A folder at the history's temporary path blocks the write. The search itself finds a paper,
  // yet the whole answer turns into a failure.
  std::filesystem::create_directories(temp_path_of(history->path()));
  EXPECT_EQ(api.search("graphs"), failure("unexpected", "检索过程中发生未知错误，请重新启动软件后再试"));
  std::filesystem::remove(temp_path_of(history->path()));
  // Success after the folder is gone also shows that the failed write did not leave the service
  // busy.
  EXPECT_EQ(api.search("graphs")["ok"], true);
}

TEST_F(SearchApiTest, CancelFromAnotherThreadDropsTheRunningSearch) {
  EXPECT_EQ(api.cancel_search(), (Json{{"ok", false}, {"message", "当前没有正在进行的检索"}}));

  Json first;
  // The runner writes "first" and the test reads it only after the join, so the two threads never
  // touch it at once.
  std::thread runner([&] { first = api.search("slow topic", 10, "relevance", "slow"); });
  slow->wait_until_entered();
  EXPECT_EQ(api.search("another topic"), failure("busy", "已有检索正在进行，请稍候"));
  // The cancel answers at once, while the provider is still held at the gate. The search itself
  // ends only after the gate opens.
  EXPECT_EQ(api.cancel_search(), (Json{{"ok", true}, {"cancelled", true}, {"message", "正在停止检索…"}}));
  slow->open();
  runner.join();

  // The provider found a record, but the user had cancelled.
  EXPECT_EQ(first, failure("cancelled", "检索已取消"));
  EXPECT_EQ(history->get_all(), Json::array());
  EXPECT_EQ(crossref->call_count(), 0u);

  // The flag went with its search: nothing left to cancel, and the next search runs clean.
  EXPECT_EQ(api.cancel_search()["ok"], false);
  // The gate stays open from before, so this search can run on the test's own thread without
  // blocking.
  Json next = api.search("slow topic", 10, "relevance", "slow");
  EXPECT_EQ(next["ok"], true) << next;
  EXPECT_EQ(next["history"][0]["keyword"], "slow topic");
}

TEST_F(SearchApiTest, ABusyRefusalLeavesTheRunningSearchAlone) {
  Json first;
  std::thread runner([&] { first = api.search("slow topic", 10, "relevance", "slow"); });
  slow->wait_until_entered();
  // The keyword and source are the same as in the running search, and the call is still refused
  // rather than joined to it.
  EXPECT_EQ(api.search("slow topic", 10, "relevance", "slow")["kind"], "busy");
  slow->open();
  runner.join();
  EXPECT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["results"][0]["title"], "Slow but found");
  // This source has no display name, so the message shows its key as it is.
  EXPECT_EQ(first["message"], "slow 找到 1 篇相关论文");
}

TEST_F(SearchApiTest, LookupAndRelationsUseTheConfiguredHosts) {
  FakeWebService service;
  // The service was built with the fixture, before these variables were set, so the hosts must be
  // read at the time of the call.
  ScopedEnv crossref_host("MIRANDEL_CROSSREF_URL", service.base_url());
  ScopedEnv semantic_host("MIRANDEL_SEMANTICSCHOLAR_URL", service.base_url());
  service.answer_json("/works/10.1000/abc", R"({"message": {"DOI": "10.1000/abc", "title": ["Found"]}})");
  service.answer_json("/graph/v1/paper/DOI:10.1000/abc", R"({"paperId": "P1", "title": "Found"})");

  // The two entries are one DOI, once as a link and once in capitals. They count as one paper and
  // cost one request.
  Json lookup = api.lookup_dois(Json::array({"https://dx.doi.org/10.1000/abc", "10.1000/ABC"}));
  EXPECT_EQ(lookup["message"], "成功解析 1 篇");

  // A paper without title is refused before any request.
  Json invalid{{"ok", false},
               {"code", "INVALID_PAPER"},
               {"message", "论文信息无效"},
               {"nodes", Json::array()},
               {"edges", Json::array()}};
  // A plain string, null, a blank title and a missing title are all refused; a valid DOI does not
  // make up for the title.
  for (const Json& paper :
       {Json("Found"), Json(nullptr), Json{{"title", " \t "}, {"doi", "10.1000/abc"}}, Json{{"doi", "10.1000/abc"}}}) {
    EXPECT_EQ(api.get_paper_relations(paper), invalid) << paper;
  }
  // The single request is the DOI lookup above, so the four refused papers added none.
  EXPECT_EQ(service.requests().size(), 1u);

  // A limit the page left out is the default of 8.
  Json relations = api.get_paper_relations(Json{{"title", "Found"}, {"doi", "10.1000/abc"}}, nullptr);
  EXPECT_EQ(relations["ok"], true) << relations;
  // The id P1 comes from the answer to the DOI request, which shows that the paper is resolved
  // first and its references are asked for by that id.
  auto references = service.requests_to("/graph/v1/paper/P1/references");
  ASSERT_EQ(references.size(), 1u);
  EXPECT_NE(references[0].query.find("&limit=8"), std::string::npos);
}

}  // namespace
}  // namespace mirandel::search
