// The search methods as the page and the headless driver reach them: the method table
// passes the page's arguments in order, and the driver builds the real providers from the
// settings.
#include <gtest/gtest.h>

#include "fakes/fake_search_provider.h"
#include "fakes/fake_web_service.h"
#include "search/recorded_answers.h"
#include "shell/desktop_api.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace mirandel::search {
namespace {

using testing::FakeSearchProvider;
using testing::FakeWebService;
using testing::TempDir;
using testing::usable_paper;

// Covers the search methods at two depths. The first test calls DesktopApi inside this process
// with a fake provider, so it can see which arguments arrive; the second runs the driver as a
// process, with a fake web service standing behind the real providers. Failures are told apart by
// their kind, code or message, not by exceptions.
TEST(SearchMethods, TheMethodTablePassesArgumentsInOrder) {
  TempDir dir;
  // The test keeps its own pointer to the provider that the coordinator uses, to queue an answer
  // beforehand and read the recorded calls afterwards.
  auto crossref = std::make_shared<FakeSearchProvider>();
  shell::DesktopApi api{
      {.search = std::make_shared<SearchCoordinator>(ProviderMap{{"crossref", crossref}}, "crossref", "korvane", 0.0),
       .history = std::make_shared<HistoryStore>(50, dir / "history.json"),
       .favorites = std::make_shared<FavoritesStore>(500, dir / "favorites.json"),
       .workspace = std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json")}};
  crossref->answer(Json::array({usable_paper("One")}));
  Json answer = api.call("search", Json::array({"graphs", 3, "relevance", "crossref"}));
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["source"], "crossref");
  // The 3 was the second element of the argument array; finding it as the limit shows that the
  // positions are mapped correctly.
  EXPECT_EQ(crossref->calls().back().limit, 3);
  EXPECT_EQ(api.call("search", Json::array())["kind"], "validation");
  EXPECT_EQ(api.call("cancel_search", Json::array())["ok"], false);
  // The outer array is the argument list, the inner one the empty list of DOIs.
  EXPECT_EQ(api.call("lookup_dois", Json::array({Json::array()}))["message"], "没有可解析的 DOI");
  EXPECT_EQ(api.call("get_paper_relations", Json::array({Json{{"title", ""}}}))["code"], "INVALID_PAPER");
}

// The headless driver builds the real providers from the settings.
TEST(SearchApiDriver, AnswersTheSearchMethods) {
  TempDir data;
  FakeWebService service;
  service.answer_json("/works", testing::recorded_answer("crossref_works.json"));
  service.answer_json("/works/10.1000/abc", R"({"message": {"DOI": "10.1000/abc", "title": ["Found"]}})");
  std::string requests = (data / "requests.txt").string();
  testing::write_text(requests,
                      "[\"search\", \"graph\", 5, \"relevance\", \"crossref\"]\n"
                      "[\"cancel_search\"]\n"
                      "[\"lookup_dois\", [\"https://doi.org/10.1000/abc\"]]\n"
                      "[\"get_paper_relations\", {\"title\": \"No DOI\"}]\n");
  std::string command = "LOCALAPPDATA='" + data.path().string() + "' MIRANDEL_CROSSREF_URL=" + service.base_url() +
                        " MIRANDEL_SEMANTICSCHOLAR_URL=" + service.base_url() + " " + MIRANDEL_CLI_PATH + " batch < '" +
                        requests + "' 2>&1";
  auto [code, out] = testing::run_shell(command);
  ASSERT_EQ(code, 0) << out;
  std::vector<Json> answers = testing::json_lines(out);
  ASSERT_EQ(answers.size(), 4u) << out;
  EXPECT_EQ(answers[0]["ok"], true) << answers[0];
  EXPECT_EQ(answers[0]["source"], "crossref");
  EXPECT_EQ(answers[0]["history"][0]["keyword"], "graph");
  // Batch answers its lines in turn, so the search before this line has already ended and there is
  // nothing to cancel.
  EXPECT_EQ(answers[1]["message"], "当前没有正在进行的检索");
  EXPECT_EQ(answers[2]["message"], "成功解析 1 篇");
  // A paper with a title passes the check that answers INVALID_PAPER in the first test and stops
  // at its missing DOI.
  EXPECT_EQ(answers[3]["code"], "NO_DOI");
}

}  // namespace
}  // namespace mirandel::search
