// The AI-assisted search on fake providers and a fake AI service on loopback: the fallback to
// the plain search, the expressions searched, merging, scoring and ranking, the failure kinds,
// the retry of the keyword, cancellation and the shared one-search-at-a-time lock.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "api/search_service.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_search_provider.h"
#include "fakes/gated_search_provider.h"
#include "search/korvane_errors.h"
#include "support/temp_dir.h"

namespace mirandel::search {
namespace {

using testing::FakeAiService;
using testing::GatedSearchProvider;
using testing::TempDir;
using testing::usable_paper;

// Runs SearchService::ai_search through a real SearchCoordinator, with only the providers and the
// AI service at this path faked. A test sets the expansion, gives a provider a script, calls the
// search and checks the whole answer. The keywords a provider noted show which expressions were
// searched and in what order. With the source left open, the coordinator asks crossref first and
// goes on to korvane when crossref finds nothing, so a test of korvane leaves crossref's script at
// its default.
constexpr const char* EXPAND_PATH = "/api/v1/papers/expand-query";

// Answers each keyword by a script, and remembers the keywords in the order asked.
class ScriptedProvider : public SearchProvider {
 public:
  // The default finds nothing, which is what sends a search with no fixed source on to the next
  // provider.
  std::function<Json(const std::string& keyword)> answer = [](const std::string&) { return Json::array(); };

  // The keyword is noted before the script runs, so a search that ends in a throw is remembered
  // too. The lock covers only the note: a script that called keywords() while it was held would
  // deadlock, since std::mutex is not recursive.
  Json search(const std::string& keyword, int, const std::string&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      keywords_.push_back(keyword);
    }
    return answer(keyword);
  }
  // Returns a copy made under the lock, so a test can compare it while a search may still be
  // adding to the list.
  std::vector<std::string> keywords() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keywords_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> keywords_;
};

// Overwrites the abstract and year of a usable paper. The DOI is set only when one is given, so
// records without it have to be matched by title.
Json paper(const std::string& title, const std::string& abstract, const std::string& year,
           const std::string& doi = "") {
  Json record = usable_paper(title);
  record["abstract"] = abstract;
  record["year"] = year;
  if (!doi.empty()) record["doi"] = doi;
  return record;
}

// Keeps the order of the results, so comparing the list checks the ranking as well as the content.
std::vector<std::string> titles(const Json& results) {
  std::vector<std::string> out;
  for (const Json& record : results) out.push_back(record["title"]);
  return out;
}

// Members are built in the order declared: the coordinator takes the providers above it, the
// client needs the address of the running fake, and api takes all three shared objects.
class AiSearchTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeAiService ai;
  std::shared_ptr<ScriptedProvider> crossref = std::make_shared<ScriptedProvider>();
  std::shared_ptr<ScriptedProvider> korvane = std::make_shared<ScriptedProvider>();
  std::shared_ptr<GatedSearchProvider> slow =
      std::make_shared<GatedSearchProvider>(Json::array({usable_paper("Slow but found")}));
  std::shared_ptr<HistoryStore> history = std::make_shared<HistoryStore>(50, dir / "history.json");
  // The closing 0.0 keeps results from being cached; the cache test passes 300.0 there. The retry
  // test depends on it: its first case finds a paper for "first", and its second case must reach
  // the provider with "first" again.
  std::shared_ptr<SearchCoordinator> coordinator = std::make_shared<SearchCoordinator>(
      ProviderMap{{"crossref", crossref}, {"slow", slow}, {"korvane", korvane}}, "crossref", "korvane", 0.0);
  std::shared_ptr<ai::BackendClient> client = std::make_shared<ai::BackendClient>(ai.base_url(), 10.0);
  api::SearchService api{coordinator, history, client};

  // The AI service answers the expansion with these keys.
  void expand(Json data) { ai.answer_data(EXPAND_PATH, std::move(data)); }
};

TEST_F(AiSearchTest, WithoutTheAiServiceItIsThePlainSearchAndSaysSo) {
  // Nothing listens on port 1: the client fails at once.
  auto unreachable = std::make_shared<ai::BackendClient>("http://127.0.0.1:1", 2.0);
  api::SearchService plain{coordinator, history, unreachable};
  // The title that matches the keyword better comes second, so any scoring would swap the two and
  // show up in the order checked below.
  crossref->answer = [](const std::string&) {
    return Json::array({usable_paper("Second best", "", ""), usable_paper("Deep learning survey")});
  };

  // Outer blanks go and the inner run of spaces and a tab becomes one space. This tidied form is
  // what the provider, the fallback texts and the history all get.
  Json answer = plain.ai_search("  deep \t learning ", 10, "relevance", "auto");
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(crossref->keywords(), std::vector<std::string>{"deep learning"});
  // Coordinator order, not scored.
  EXPECT_EQ(titles(answer["results"]), (std::vector<std::string>{"Second best", "Deep learning survey"}));
  EXPECT_FALSE(answer["results"][1].contains("match_score"));
  EXPECT_EQ(answer["message"], "AI 扩展不可用，已使用普通检索，找到 2 篇论文");
  EXPECT_EQ(answer["source"], "crossref");
  // The fallback builds its own expansion from the keyword. It files the keyword under keywords_zh
  // even when it is English, and leaves keywords_en empty.
  EXPECT_EQ(answer["ai"], (Json{{"used", false},
                                {"fallback", true},
                                {"intent", "围绕“deep learning”检索相关学术论文"},
                                {"keywords_zh", Json::array({"deep learning"})},
                                {"keywords_en", Json::array()},
                                {"queries", Json::array({"deep learning"})},
                                {"explanation", "AI 扩展暂不可用，使用原始查询进行普通检索。"}}));
  EXPECT_EQ(answer["history"][0]["keyword"], "deep learning");

  // An AI service that answers with an error is no different.
  ai.answer_failure(EXPAND_PATH, "模型未配置");
  Json failed_ai = api.ai_search("deep learning");
  EXPECT_EQ(failed_ai["ai"]["used"], false);
  EXPECT_EQ(failed_ai["message"], "AI 扩展不可用，已使用普通检索，找到 2 篇论文");
}

TEST_F(AiSearchTest, ExpressionsStartWithTheKeywordWithoutRepeatsAndAtMostThree) {
  // Six queries shrink to two: "Deep  Learning" repeats the first once case and spacing are evened
  // out, the empty string and the null are skipped, and "CNN" would be the fourth expression after
  // the keyword, "deep learning" and "neural networks".
  expand({{"queries", Json::array({"deep learning", "Deep  Learning", "", nullptr, "neural networks", "CNN"})},
          {"ai_used", true},
          {"fallback", false}});
  // Each expression finds a paper with its own title, so nothing merges and three expressions give
  // three papers.
  crossref->answer = [](const std::string& keyword) { return Json::array({usable_paper("Paper on " + keyword)}); };

  Json answer = api.ai_search("深度学习", 5, "relevance", "crossref");
  ASSERT_EQ(answer["ok"], true) << answer;
  const std::vector<std::string> expected = {"深度学习", "deep learning", "neural networks"};
  EXPECT_EQ(crossref->keywords(), expected);
  EXPECT_EQ(answer["ai"]["queries"], Json(expected));
  EXPECT_EQ(answer["message"], "AI 扩展 3 个检索式，找到 3 篇论文");
  // One source named once however many expressions it answered.
  EXPECT_EQ(answer["source"], "crossref");
  // The limit of three is sent with the request, yet the search also applies it to the answer, as
  // the fake sent more than that.
  EXPECT_EQ(ai.last_body(EXPAND_PATH), (Json{{"query", "深度学习"}, {"max_queries", 3}, {"output_language", "zh-CN"}}));
}

TEST_F(AiSearchTest, APaperFoundByTwoExpressionsIsListedOnceAndTheCacheStaysUnscored) {
  auto cached = std::make_shared<SearchCoordinator>(ProviderMap{{"crossref", crossref}, {"korvane", korvane}},
                                                    "crossref", "korvane", 300.0);
  api::SearchService service{cached, history, client};
  expand({{"queries", Json::array({"graph networks", "GNN"})}, {"ai_used", true}});
  // Six records come in and three remain. The two DOIs agree once case and the closing dot are
  // ignored, although the titles differ. "Message passing, revisited" meets its twin by title,
  // without regard to case and comma, and so does "New one".
  crossref->answer = [](const std::string& keyword) {
    if (keyword == "graph learning") {
      return Json::array({paper("Spectral graphs", "graph theory", "2020", "10.1000/ABC."),
                          paper("Message passing, revisited", "nets", "2021")});
    }
    if (keyword == "graph networks") {
      return Json::array({paper("Spectral graphs (preprint)", "graph theory", "2020", "10.1000/abc"),
                          paper("message passing revisited", "nets", "2021"), paper("New one", "gnn", "2022")});
    }
    return Json::array({paper("New one", "gnn", "2022")});
  };

  Json answer = service.ai_search("graph learning", 10, "relevance", "crossref");
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["results"].size(), 3u) << answer["results"];
  EXPECT_EQ(answer["message"], "AI 扩展 3 个检索式，找到 3 篇论文");
  // The coordinator's cached records were copied before scoring.
  Json plain = service.search("graph learning", 10, "relevance", "crossref");
  ASSERT_EQ(plain["results"].size(), 2u);
  EXPECT_FALSE(plain["results"][0].contains("match_score"));
  // Three calls for the three expressions and none for the plain search, so its records did come
  // from the cache; a fourth call would make the check on match_score meaningless.
  EXPECT_EQ(crossref->keywords().size(), 3u);
}

TEST_F(AiSearchTest, ScoredRecordsAreRankedByScoreOrByYearFirst) {
  expand({{"queries", Json::array({"graph neural network"})},
          {"keywords_zh", Json::array({"图神经网络"})},
          {"keywords_en", Json::array({"graph", "neural", "network"})},
          {"intent", "查找图神经网络论文"},
          {"ai_used", true},
          {"fallback", false}});
  // The provider's order is neither of the two orders expected below. The second paper has all
  // three keywords in title and abstract, the third has them in the title alone, and the first has
  // only "graph", in its abstract. Both expressions return the same three, which merge.
  crossref->answer = [](const std::string&) {
    return Json::array({
        paper("A survey of recommendation", "We use a graph.", "2023"),                       // low score
        paper("Graph neural network models", "graph neural network theory", "年份暂缺"),      // high
        paper("Neural network on a graph", "Nothing else.", "published 2021, revised 2022"),  // middle
    });
  };

  Json relevance = api.ai_search("图学习", 10, "relevance", "crossref");
  ASSERT_EQ(relevance["ok"], true) << relevance;
  EXPECT_EQ(titles(relevance["results"]),
            (std::vector<std::string>{"Graph neural network models", "Neural network on a graph",
                                      "A survey of recommendation"}));
  const Json& best = relevance["results"][0];
  EXPECT_GT(best["match_score"], relevance["results"][1]["match_score"]);
  EXPECT_GT(relevance["results"][1]["match_score"], relevance["results"][2]["match_score"]);
  EXPECT_EQ(best["match_scope"], "title");
  // The first reason lists the keywords found in the title, in the order the AI service gave them.
  EXPECT_EQ(best["match_reasons"][0], "核心词命中标题：graph, neural, network");
  EXPECT_EQ(relevance["ai"]["intent"], "查找图神经网络论文");
  EXPECT_EQ(relevance["ai"]["keywords_en"], Json::array({"graph", "neural", "network"}));

  // By year: 2023 before 2021 whatever the scores; no year last.
  Json published = api.ai_search("图学习", 10, "published", "crossref");
  // The year is read out of free text. Either year in "published 2021, revised 2022" lies below
  // 2023, and "年份暂缺" holds no digits, so the best-scored paper drops to the end.
  EXPECT_EQ(titles(published["results"]),
            (std::vector<std::string>{"A survey of recommendation", "Neural network on a graph",
                                      "Graph neural network models"}));
}

TEST_F(AiSearchTest, EachRecordIsScoredAgainstTheKeywordsOfItsLanguage) {
  // The third record decides what counts as Chinese: its title is English, but the Chinese
  // abstract is enough to have it checked against keywords_zh.
  crossref->answer = [](const std::string&) {
    return Json::array({paper("Graph neural network for recommendation", "An English abstract.", "2020"),
                        paper("基于图神经网络的推荐", "中文摘要", "2020"),
                        paper("Graph neural network, a Chinese abstract", "关于图神经网络的研究", "2020")});
  };
  struct Case {
    const char* name;
    Json keywords_en;
    std::vector<Json> expected_terms;  // per record, in the provider's order
  };
  const Case cases[] = {
      {"English keywords given",
       Json::array({"graph neural network"}),
       {Json::array({"graph neural network"}), Json::array({"图神经网络"}), Json::array({"图神经网络"})}},
      // Without English keywords an English record is checked for the Chinese ones.
      {"no English keywords", Json::array(), {Json::array(), Json::array({"图神经网络"}), Json::array({"图神经网络"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expand({{"queries", Json::array()},
            {"keywords_zh", Json::array({"图神经网络"})},
            {"keywords_en", c.keywords_en},
            {"ai_used", true}});
    Json answer = api.ai_search("推荐系统", 10, "relevance", "crossref");
    ASSERT_EQ(answer["ok"], true) << answer;
    // Terms are looked up by title because ranking may have moved the records out of the
    // provider's order.
    std::map<std::string, Json> terms;
    for (const Json& record : answer["results"]) terms[record["title"]] = record["matched_terms"];
    EXPECT_EQ(terms["Graph neural network for recommendation"], c.expected_terms[0]);
    EXPECT_EQ(terms["基于图神经网络的推荐"], c.expected_terms[1]);
    // Only the first matched term is compared for this record, unlike the two above, where the
    // whole list must agree.
    EXPECT_EQ(terms["Graph neural network, a Chinese abstract"].at(0), c.expected_terms[2].at(0));
  }
}

TEST(QueryMatchTermsTest, SplitsDropsStopWordsAndRepeats) {
  struct Case {
    // Held as Json because the function takes a bare string as well as an array, as the second
    // case shows.
    Json values;
    std::vector<std::string> expected;
  };
  // In the second case "a" is dropped as a stop word and not for its length, since "b" to "f"
  // stay. In the third, "Deep-Learning", "deep_learning" and "DEEP-learning" share one compact
  // form without case, hyphen or underscore. "--" has nothing left in that form and yields no
  // term.
  const Case cases[] = {
      {Json::array({"graph neural networks, the GNN / 图神经网络"}),
       {"graph", "neural", "networks", "GNN", "图神经网络"}},
      {"a；b、c|d;e，f", {"b", "c", "d", "e", "f"}},
      // Repeats by their compact form, across values too; the first spelling stays.
      {Json::array({"Deep-Learning and deep_learning", "DEEP-learning for Vision"}), {"Deep-Learning", "Vision"}},
      {Json::array({nullptr, "", "  ", "--", "of the with"}), {}},
      {Json::array({"  trimmed  ,  pieces  "}), {"trimmed", "pieces"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api::query_match_terms(c.values), c.expected) << c.values;
  }
}

TEST_F(AiSearchTest, CancellingDuringTheSecondExpressionLeavesTheHistoryAlone) {
  // An entry is put in first, so the later comparison would notice a lost entry as well as an
  // added one.
  history->add("older topic");
  const Json before = history->get_all();
  expand({{"queries", Json::array({"second", "third"})}, {"ai_used", true}});
  crossref->answer = [&](const std::string& keyword) {
    // The person cancels while the second expression is being searched.
    if (keyword == "second") {
      // The cancel arrives from inside the provider's search. The script still returns a paper
      // afterwards, and that paper must not reach the answer.
      EXPECT_EQ(api.cancel_search()["ok"], true);
    }
    return Json::array({usable_paper("Found by " + keyword)});
  };

  Json answer = api.ai_search("first", 10, "relevance", "crossref");
  EXPECT_EQ(answer, (Json{{"ok", false}, {"kind", "cancelled"}, {"message", "检索已取消"}, {"cancelled", true}}));
  // The cancel takes effect between expressions: "third" is not asked, and the paper already found
  // by "first" is given up with the rest.
  EXPECT_EQ(crossref->keywords(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(history->get_all(), before);
  // The cancelled search has let go of its running state, so a second cancel finds nothing to
  // stop.
  EXPECT_EQ(api.cancel_search()["message"], "当前没有正在进行的检索");
}

TEST_F(AiSearchTest, WhenEveryExpressionFailsTheKeywordIsTriedOnceMore) {
  expand({{"queries", Json::array({"second", "third"})}, {"ai_used", true}});
  // Crossref finds nothing, so the portal's own error reaches the search unchanged.
  struct Case {
    const char* name;
    bool retry_succeeds;
    std::vector<std::string> expected_titles;
    // A null marks the case that succeeds; the loop branches on it.
    Json expected_failure;
  };
  const Case cases[] = {
      {"the retry finds records", true, {"Found at last"}, nullptr},
      {"the retry fails as well",
       false,
       {},
       Json{{"ok", false}, {"kind", "network"}, {"message", "Korvane 无法连接：third"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    // The script refers to locals of this turn of the loop, so it has to be replaced in each turn
    // and once more after the loop.
    korvane->answer = [&](const std::string& keyword) {
      // Calls one to three are the expressions and the fourth is the keyword again. When that
      // fails too, the answer carries the error of "third", the last expression, and not the one
      // marked "（重试）".
      if (++asked == 4 && c.retry_succeeds) return Json::array({usable_paper("Found at last")});
      throw ProviderUnavailable("Korvane 无法连接：" + keyword + (asked == 4 ? "（重试）" : ""));
    };
    Json answer = api.ai_search("first", 10, "relevance", "auto");
    EXPECT_EQ(asked, 4);
    if (c.expected_failure.is_null()) {
      ASSERT_EQ(answer["ok"], true) << answer;
      EXPECT_EQ(titles(answer["results"]), c.expected_titles);
      EXPECT_EQ(answer["source"], "korvane");
    } else {
      EXPECT_EQ(answer, c.expected_failure);
    }
  }
  // With the keyword as the only expression there is no second try.
  auto unreachable = std::make_shared<ai::BackendClient>("http://127.0.0.1:1", 2.0);
  api::SearchService plain{coordinator, history, unreachable};
  int asked = 0;
  // The return type has to be written out: a lambda that only throws would be deduced as void and
  // would not fit the provider's script.
  korvane->answer = [&](const std::string&) -> Json {
    ++asked;
    throw ProviderUnavailable("Korvane 无法连接");
  };
  EXPECT_EQ(plain.ai_search("first")["kind"], "network");
  EXPECT_EQ(asked, 1);
}

TEST_F(AiSearchTest, FailuresAreWordedByTheAiSearchsOwnKinds) {
  struct Case {
    const char* name;
    // A function that throws, and not a stored exception, because copying the errors into one
    // common type would slice off the type that decides the kind.
    std::function<void()> raise;
    const char* kind;
    const char* message;
  };
  // Every kind but the last passes the error's own sentence on to the page. For "boom" a general
  // sentence takes its place, so the raw text stays out of the answer.
  const Case cases[] = {
      {"login", [] { throw LoginRequired("请先登录 Korvane"); }, "login", "请先登录 Korvane"},
      {"portal time-out is a network problem", [] { throw SearchTimeout("Korvane 响应超时"); }, "network",
       "Korvane 响应超时"},
      {"offline", [] { throw NetworkUnavailable("网络不可用"); }, "network", "网络不可用"},
      {"unreachable", [] { throw ProviderUnavailable("暂时无法连接"); }, "network", "暂时无法连接"},
      {"changed site is a failed search", [] { throw SiteLayoutChanged("页面结构已变化"); }, "search",
       "页面结构已变化"},
      {"other portal error", [] { throw KorvaneError("Korvane 检索失败"); }, "search", "Korvane 检索失败"},
      // As in the plain search, so the page can say how to set the portal up.
      {"portal not set up", [] { throw PortalNotSetUp("尚未设置"); }, "not_set_up", "尚未设置"},
      {"invalid argument", [] { throw std::invalid_argument("bad limit"); }, "search", "bad limit"},
      {"anything else", [] { throw std::runtime_error("boom"); }, "unexpected",
       "AI 检索过程中发生未知错误，请稍后重试"},
  };
  expand({{"ai_used", true}});  // no queries: the keyword alone, so no retry
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvane->answer = [&](const std::string&) -> Json {
      c.raise();
      // Not reached, as each raise throws, but the compiler cannot know that and wants a value
      // here.
      return Json::array();
    };
    EXPECT_EQ(api.ai_search("topic"), (Json{{"ok", false}, {"kind", c.kind}, {"message", c.message}}));
  }
  // The ideographic space counts as blank too. The last script still throws, so "validation" in
  // place of "unexpected" shows that the keyword was refused before any provider was asked.
  EXPECT_EQ(api.ai_search(" \u3000 "), (Json{{"ok", false}, {"kind", "validation"}, {"message", "请输入检索关键词"}}));
}

TEST_F(AiSearchTest, OneSearchAtATimeAcrossBothKinds) {
  std::thread runner([&] { api.ai_search("slow topic", 10, "relevance", "slow"); });
  // Without this wait the calls below could run before the other thread has taken the lock, and
  // would then search instead of being refused.
  slow->wait_until_entered();
  const Json busy{{"ok", false}, {"kind", "busy"}, {"message", "已有检索正在进行，请稍候"}};
  EXPECT_EQ(api.search("graphs"), busy);
  EXPECT_EQ(api.ai_search("graphs"), busy);
  // The gate must open before the join, or the join would wait for a search that cannot end.
  slow->open();
  runner.join();
  EXPECT_EQ(api.ai_search("graphs")["ok"], true);
  // One "graphs" only: the two refused calls did not reach a provider.
  EXPECT_TRUE(crossref->keywords() == std::vector<std::string>{"graphs"});
}

}  // namespace
}  // namespace mirandel::search
