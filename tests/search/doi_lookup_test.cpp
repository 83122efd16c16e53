// DOI lookup against a fake Crossref on 127.0.0.1.
#include "search/doi_lookup.h"

#include <gtest/gtest.h>

#include "fakes/fake_web_service.h"
#include "fakes/recording_http_client.h"

namespace mirandel::search {
namespace {

using testing::FakeWebService;
using testing::RecordingHttpClient;

// Runs lookup_dois against a fake Crossref, with an HTTP client that notes the addresses it is
// asked for. Each usable value is reduced to a plain DOI, fetched under /works/ and put into found
// or failed, and a message counts both. A work must be registered with serve_work before the
// lookup; a DOI without one ends up in failed. The service shows what arrived, while the client
// shows how each address was spelled, which the tests on encoding and repeated DOIs need.
class DoiLookupTest : public ::testing::Test {
 protected:
  FakeWebService crossref;
  // The fixture keeps its own share of the client, so the list of addresses can still be read
  // after lookup has returned.
  std::shared_ptr<RecordingHttpClient> client = std::make_shared<RecordingHttpClient>();

  Json lookup(const Json& values) { return lookup_dois(values, crossref.base_url(), client); }

  // A work as Crossref answers it; `path_doi` is the DOI as the request path spells it.
  void serve_work(const std::string& path_doi, const std::string& doi, const std::string& title) {
    // Carries no authors, date or abstract, so a found record shows the placeholder texts for
    // these.
    Json work{{"DOI", doi}, {"title", Json::array({title})}, {"container-title", Json::array({"Journal"})}};
    crossref.answer_json("/works/" + path_doi, Json{{"status", "ok"}, {"message", work}}.dump());
  }
};

TEST_F(DoiLookupTest, ResolvesEachDoiIntoAnUnfilteredRecord) {
  serve_work("10.1000/abc", "10.1000/abc", "A found paper");
  // The padded DOI is trimmed and found. Null and the blank text count neither as found nor as
  // failed and cause no request, which is why four values lead to only two.
  Json answer = lookup(Json::array({" 10.1000/abc ", nullptr, "  ", "10.1000/missing"}));

  // Unlike a search, a lookup keeps a work without authors or abstract. ok stays true although one
  // DOI failed; failures show only in the list and the message.
  EXPECT_EQ(answer, (Json{{"ok", true},
                          {"found", Json::array({Json{{"title", "A found paper"},
                                                      {"doi", "10.1000/abc"},
                                                      {"authors", "作者信息暂缺"},
                                                      {"journal", "Journal"},
                                                      {"year", "年份暂缺"},
                                                      {"abstract", "该数据源暂未提供摘要"},
                                                      {"detail_url", "https://doi.org/10.1000/abc"},
                                                      {"source", "Crossref"}}})},
                          {"failed", Json::array({"10.1000/missing"})},
                          {"message", "成功解析 1 篇，1 篇失败"}}));
  auto requests = crossref.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "MirandelAssistant/0.4 (desktop academic metadata client)");
  EXPECT_EQ(requests[0].query, "");
}

TEST_F(DoiLookupTest, MessageCountsFoundAndFailed) {
  serve_work("10.1000/a", "10.1000/a", "A");
  serve_work("10.1000/b", "10.1000/b", "B");
  struct Case {
    Json values;
    const char* message;
  };
  // The part about failures is left out when there are none, but the found count is shown even
  // when it is 0. If no usable DOI remains, a separate message says so.
  const Case cases[] = {
      {Json::array(), "没有可解析的 DOI"},
      {"10.1000/a", "没有可解析的 DOI"},  // not an array: nothing to look at
      {Json::array({"", nullptr}), "没有可解析的 DOI"},
      {Json::array({"10.1000/a", "10.1000/b"}), "成功解析 2 篇"},
      {Json::array({"10.1000/x", "10.1000/y"}), "成功解析 0 篇，2 篇失败"},
  };
  for (const Case& c : cases) {
    Json answer = lookup(c.values);
    EXPECT_EQ(answer["ok"], true) << c.values;
    EXPECT_EQ(answer["message"], c.message) << c.values;
  }
}

TEST_F(DoiLookupTest, LooksEachDoiUpOnceIgnoringCaseAndResolverLinks) {
  serve_work("10.1000/ABC", "10.1000/ABC", "Upper");
  // The first three values are one DOI in different spellings, the last two another, so five
  // values lead to two requests.
  Json answer = lookup(Json::array({"10.1000/ABC", "https://doi.org/10.1000/abc", "https://dx.doi.org/10.1000/Abc",
                                    "https://dx.doi.org/10.1000/gone", "10.1000/GONE"}));
  ASSERT_EQ(answer["found"].size(), 1u);
  EXPECT_EQ(answer["found"][0]["title"], "Upper");
  // A failed DOI is remembered too and not tried again.
  EXPECT_EQ(answer["failed"], Json::array({"10.1000/gone"}));
  // The first spelling met decides the address: "ABC" keeps its capitals, because case is ignored
  // only when comparing.
  EXPECT_EQ(client->addresses(), (std::vector<std::string>{crossref.base_url() + "/works/10.1000/ABC",
                                                           crossref.base_url() + "/works/10.1000/gone"}));
}

TEST_F(DoiLookupTest, EncodesTheDoiOnceInTheRequestPath) {
  // Our own records write ";" into resolver links as "%3B": the link is decoded before the
  // DOI is encoded for Crossref, so it does not travel as "%253B".
  serve_work("10.1000/a;b(c)", "10.1000/a;b(c)", "Semicolon");
  Json answer = lookup(Json::array({"https://doi.org/10.1000/a%3Bb(c)", "10.1002/<x>:é y"}));
  EXPECT_EQ(answer["message"], "成功解析 1 篇，1 篇失败");
  // Failed DOIs are listed in readable form, not as encoded for the request.
  EXPECT_EQ(answer["failed"], Json::array({"10.1002/<x>:é y"}));
  // In the path "<", ">", ";" and the blank are encoded, and "é" becomes its two UTF-8 bytes,
  // %C3%A9. The colon and the parentheses stay as they are.
  EXPECT_EQ(client->addresses(), (std::vector<std::string>{crossref.base_url() + "/works/10.1000/a%3Bb(c)",
                                                           crossref.base_url() + "/works/10.1002/%3Cx%3E:%C3%A9%20y"}));
}

TEST_F(DoiLookupTest, LooksAtTheFirstThirtyValuesOnly) {
  Json values = Json::array({""});  // an empty value still takes one of the thirty places
  // Makes 35 values with the empty one. The first thirty are the empty value and n1 to n29, so 29
  // lookups are made and n30 to n34 appear in neither list.
  for (int i = 1; i < 35; ++i) values.push_back("10.1000/n" + std::to_string(i));
  Json answer = lookup(values);
  ASSERT_EQ(answer["failed"].size(), 29u);
  EXPECT_EQ(answer["failed"].front(), "10.1000/n1");
  EXPECT_EQ(answer["failed"].back(), "10.1000/n29");
  EXPECT_EQ(crossref.requests().size(), 29u);
}

// Covers an answer that is not JSON, a work without a title, JSON of the wrong shape and an error
// status. The last has a usable body, so the status 500 alone makes it fail. No case throws or
// stops the ones after it.
TEST_F(DoiLookupTest, UnusableAnswersCountAsFailed) {
  crossref.answer_text("/works/10.1/html", "text/html", "<html>busy</html>");
  crossref.answer_json("/works/10.1/untitled", R"({"message": {"DOI": "10.1/untitled"}})");
  crossref.answer_json("/works/10.1/array", "[]");
  crossref.answer_json("/works/10.1/error", R"({"message": {"title": ["T"]}})", 500);
  Json answer = lookup(Json::array({"10.1/html", "10.1/untitled", "10.1/array", "10.1/error"}));
  EXPECT_EQ(answer["found"], Json::array());
  EXPECT_EQ(answer["failed"].size(), 4u);
}

TEST(DoiFromLookupValue, KeepsThePartAfterEitherResolverHost) {
  // Runs of blanks shrink to one, and the resolver host is removed with or without a scheme. In a
  // link %3A is decoded to a colon. A link with nothing after the host gives empty text, just as
  // null does.
  const std::pair<Json, std::string> cases[] = {
      {" 10.1000/x \t y ", "10.1000/x y"},
      {"https://doi.org/10.1000/x", "10.1000/x"},
      {"http://dx.doi.org/10.1000/x", "10.1000/x"},
      {"doi.org/10.1000/a%3Ab", "10.1000/a:b"},
      {"https://doi.org/", ""},
      {nullptr, ""},
  };
  for (const auto& [value, doi] : cases) EXPECT_EQ(doi_from_lookup_value(value), doi) << value;
}

}  // namespace
}  // namespace mirandel::search
