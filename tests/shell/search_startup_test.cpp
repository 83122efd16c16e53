// The coordinator start-up builds, driven end to end against fake services, and the
// search-debug command of the headless driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/json.h"
#include "fakes/fake_web_service.h"
#include "search/arxiv_adapter.h"
#include "search/crossref_adapter.h"
#include "search/korvane_adapter.h"
#include "search/korvane_errors.h"
#include "search/openalex_adapter.h"
#include "search/pubmed_adapter.h"
#include "search/recorded_answers.h"
#include "search/semantic_scholar_adapter.h"
#include "shell/startup.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace mirandel::search {
namespace {

using testing::FakeWebService;
using testing::recorded_answer;
using testing::ScopedEnv;
using testing::TempDir;

// Looks at search start-up from the inside and the outside: the built coordinator is inspected for
// order and timeouts, then run against a fake Crossref, and finally the driver's commands are run
// as processes against the same fake. ConfiguredSearch puts the data folder and the Crossref
// address into the environment before a test body builds anything. timeout_of reaches an adapter's
// timeout through the base pointer and answers -1 for a provider of another type, which matches
// none of the expected values.
template <typename Adapter>
double timeout_of(const std::shared_ptr<SearchProvider>& provider) {
  auto adapter = std::dynamic_pointer_cast<Adapter>(provider);
  return adapter ? adapter->timeout_seconds() : -1.0;
}

TEST(SearchStartup, BuildsProvidersKeyedAndOrderedForTheMixedMode) {
  auto coordinator = shell::build_search_coordinator(shell::build_portal_search());
  // A reference into the coordinator, which must therefore outlive it. The timeout checks below
  // index by position and depend on the order compared here.
  const auto& providers = coordinator->providers();
  std::vector<std::string> keys;
  for (const auto& entry : providers) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"crossref", "openalex", "arxiv", "pubmed", "semanticscholar", "korvane"}));
  EXPECT_EQ(coordinator->primary(), "crossref");
  EXPECT_EQ(coordinator->fallback(), "korvane");
  EXPECT_EQ(timeout_of<CrossrefAdapter>(providers[0].second), 8.0);
  EXPECT_EQ(timeout_of<OpenAlexAdapter>(providers[1].second), 8.0);
  EXPECT_EQ(timeout_of<ArxivAdapter>(providers[2].second), 8.0);
  EXPECT_EQ(timeout_of<PubMedAdapter>(providers[3].second), 10.0);
  EXPECT_EQ(timeout_of<SemanticScholarAdapter>(providers[4].second), 10.0);
  EXPECT_EQ(timeout_of<KorvaneAdapter>(providers[5].second), 15.0);
}

// The order of the members matters: each environment entry reads the folder or service declared
// before it. Destruction runs in reverse, so an entry goes before the thing it points to.
class ConfiguredSearch : public ::testing::Test {
 protected:
  TempDir data;
  ScopedEnv data_folder{"LOCALAPPDATA", data.path().string()};
  FakeWebService crossref;
  ScopedEnv crossref_url{"MIRANDEL_CROSSREF_URL", crossref.base_url()};
};

TEST_F(ConfiguredSearch, AutomaticSearchFallsBackToThePortal) {
  auto coordinator = shell::build_search_coordinator(shell::build_portal_search());
  // A successful answer without any papers is enough to send the automatic search on to the
  // portal.
  crossref.answer_json("/works", R"({"status":"ok","message":{"items":[]}})");
  try {
    coordinator->search("deep learning");
    // Reached only when search returns normally; an exception of a type not caught here fails the
    // test as well.
    FAIL() << "no portal address is set";
  } catch (const PortalNotSetUp& error) {
    EXPECT_STREQ(error.what(), PORTAL_NOT_CONFIGURED);
  }

  // The portal is still not set up, but with Crossref failing too the error changes: now both
  // sources are reported as down instead of the missing address.
  crossref.answer_json("/works", "{}", 503);
  try {
    coordinator->search("deep learning");
    FAIL() << "both sources are down";
  } catch (const ProviderUnavailable& error) {
    EXPECT_STREQ(error.what(), "Crossref 与 Korvane 当前均不可用，请检查网络后重试");
  }

  // The same keyword on the same coordinator succeeds now, so neither earlier failure was
  // remembered as its answer.
  crossref.answer_json("/works", recorded_answer("crossref_works.json"));
  auto outcome = coordinator->search("deep learning");
  EXPECT_EQ(outcome->message, "Crossref 找到 2 篇相关论文");
}

// Both strings go into the shell command as they are, so callers do their own quoting. Dropping
// stderr leaves only the JSON lines to parse, and the exit code is returned separately because
// failing runs print a line too.
std::vector<Json> run_cli(const std::string& env, const std::string& args, int& status) {
  std::string command = env + " " + MIRANDEL_CLI_PATH + " " + args + " 2>/dev/null";
  auto result = mirandel::testing::run_shell(command);
  status = result.exit_code;
  return mirandel::testing::json_lines(result.output);
}

TEST_F(ConfiguredSearch, SearchDebugRunsSeveralKeywordsThroughOneCache) {
  crossref.answer_json("/works", recorded_answer("crossref_works.json"));
  std::string env = "LOCALAPPDATA='" + data.path().string() + "' MIRANDEL_CROSSREF_URL=" + crossref.base_url();
  int status = -1;
  // The second keyword differs only in case and spacing and is treated as the first, so it hits
  // the cache and the fake sees a single request.
  auto lines = run_cli(env, "search-debug 'deep learning' ' Deep  Learning ' --limit 5", status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["source"], "crossref");
  EXPECT_EQ(lines[0]["message"], "Crossref 找到 2 篇相关论文");
  EXPECT_EQ(lines[0]["cache_hit"], false);
  EXPECT_EQ(lines[0]["results"].size(), 2u);
  EXPECT_EQ(lines[1]["cache_hit"], true);
  EXPECT_EQ(crossref.requests_to("/works").size(), 1u);
  // The provider is asked for 50 rows although the command's limit is 5.
  EXPECT_NE(crossref.requests_to("/works")[0].query.find("rows=50"), std::string::npos);

  // An unknown source gives a non-zero exit code and still one JSON line that says why.
  lines = run_cli(env, "search-debug 'x' --source foo", status);
  EXPECT_NE(status, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_EQ(lines[0]["kind"], "network");
  EXPECT_EQ(lines[0]["message"], "未知的数据源：foo");
}

// Without a browser to drive, the portal search, as the automatic mode's fallback, says where
// it works; without an address it says what to set first.
TEST_F(ConfiguredSearch, HeadlessPortalSearchTellsWhereItWorks) {
  // Crossref finds nothing in any row, which leaves the outcome of the "auto" rows to the portal.
  crossref.answer_json("/works", R"({"status":"ok","message":{"items":[]}})");
  const std::string env = "LOCALAPPDATA='" + data.path().string() + "' MIRANDEL_CROSSREF_URL=" + crossref.base_url();
  struct Case {
    std::string portal;
    std::string source;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9", "auto", "layout", "Korvane 门户检索需要在桌面程序中使用"},
      {"", "auto", "not_set_up", PORTAL_NOT_CONFIGURED},
      {"http://portal.example", "auto", "search", PORTAL_ADDRESS_INVALID},
      // A source chosen alone reports any failure of it the same way, but for a missing address.
      {"http://127.0.0.1:9", "korvane", "network", "Korvane 暂时无法连接，请稍后重试或改用其他数据源"},
      {"http://portal.example", "korvane", "network", "Korvane 暂时无法连接，请稍后重试或改用其他数据源"},
      {"", "korvane", "not_set_up", PORTAL_NOT_CONFIGURED},
  };
  // Each row runs two processes, search-debug and then call. The arguments of call are JSON
  // values, so its strings carry double quotes inside the shell's single ones, while the limit 10
  // stands bare.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portal + " " + c.source);
    int status = -1;
    auto lines =
        run_cli(env + " MIRANDEL_KORVANE_URL='" + c.portal + "'", "search-debug 'graphs' --source " + c.source, status);
    // One keyword gives one line; the assertion stops the test before lines[0] could be read from
    // an empty list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], c.kind);
    EXPECT_EQ(lines[0]["message"], c.message);
    // The API through the headless driver answers the same.
    auto answer = run_cli(env + " MIRANDEL_KORVANE_URL='" + c.portal + "'",
                          "call search '\"graphs\"' 10 '\"relevance\"' '\"" + c.source + "\"'", status);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["ok"], false);
    EXPECT_EQ(answer[0]["kind"], c.kind);
    EXPECT_EQ(answer[0]["message"], c.message);
  }
}

}  // namespace
}  // namespace mirandel::search
