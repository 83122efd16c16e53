// Paper relations against a fake Semantic Scholar on 127.0.0.1.
#include "search/paper_relations.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/fake_web_service.h"
#include "fakes/recording_http_client.h"
#include "search/paper_relations_internal.h"

namespace mirandel::search {
namespace {

using testing::FakeWebService;
using testing::RecordingHttpClient;

// The DOI in this path is the one of the fixture's paper. The three paths below contain P1, the
// paperId that the details answer must deliver first.
constexpr const char* ROOT_DETAILS = "/graph/v1/paper/DOI:10.1000/root";
constexpr const char* REFERENCES = "/graph/v1/paper/P1/references";
constexpr const char* CITATIONS = "/graph/v1/paper/P1/citations";
constexpr const char* RECOMMENDATIONS = "/recommendations/v1/papers/forpaper/P1";
// The expected addresses are built from this text, so the order of the names matters: asking for
// the same fields in another order fails the address comparison.
constexpr const char* FIELDS = "title,authors,venue,year,abstract,url,externalIds";

// A paper object as Semantic Scholar sends it; an empty DOI leaves "externalIds" out.
Json s2_paper(const std::string& title, const std::string& doi = "") {
  // The title also goes into the id and the address, so papers with different titles share nothing
  // but the filler fields. The address is the service's own page, which the link check refuses, so
  // records built from it show which link stands in.
  Json paper{{"paperId", "id-" + title},
             {"title", title},
             {"url", "https://www.semanticscholar.org/paper/" + title},
             {"venue", "Venue"},
             {"year", 2021},
             {"authors", Json::array({Json{{"name", "Ada Lovelace"}}})},
             {"abstract", "About " + title}};
  if (!doi.empty()) paper["externalIds"] = Json{{"DOI", doi}};
  return paper;
}

// Reference and citation lists hold each paper one level down, as {"data": [{"citedPaper":
// {...}}]}. Recommendations hold bare papers and are built without this helper.
Json wrapped(const char* wrapper, const Json& papers) {
  Json data = Json::array();
  for (const Json& paper : papers) data.push_back(Json{{wrapper, paper}});
  return Json{{"data", data}};
}

// GoogleTest builds a new fixture for each test, so canned answers, recorded requests and recorded
// addresses do not carry over from one test to the next. They do add up within a test that fetches
// several times.
class RelationsTest : public ::testing::Test {
 protected:
  FakeWebService service;
  // Shared with the code under test, so the fixture can still read the recorded addresses after a
  // fetch has returned.
  std::shared_ptr<RecordingHttpClient> client = std::make_shared<RecordingHttpClient>();
  const Json paper{{"title", "Root paper"}, {"doi", "10.1000/root"}};

  Json fetch(const Json& given, const Json& limit = 8) {
    return fetch_paper_relations(given, limit, service.base_url(), client);
  }
  // Without an argument this serves a complete details answer. A test that wants fields left out
  // passes its own object.
  void serve_details(Json details = nullptr) {
    if (details.is_null()) {
      details = s2_paper("Root paper", "10.1000/root");
      // Replaces the id "id-Root paper" made by s2_paper, because the list paths above are
      // registered under P1.
      details["paperId"] = "P1";
      details["citationCount"] = 42;
      details["referenceCount"] = 7;
    }
    service.answer_json(ROOT_DETAILS, details.dump());
  }
  std::vector<std::string> node_ids(const Json& answer) {
    std::vector<std::string> ids;
    for (const Json& node : answer["nodes"]) ids.push_back(node["id"]);
    return ids;
  }
};

// Positions run on from references to citations: Alpha 0, Beta 1, the repeated Alpha 2, Gamma 3. A
// repeated paper gets no node but uses up its position, so Gamma is relation-3 and no relation-2
// exists. Entries that yield no record at all take no position.
TEST_F(RelationsTest, BuildsOneNodePerDistinctRelatedPaper) {
  serve_details();
  // Two kinds of unusable entry: a paper whose title is blank and an item that is not an object.
  Json junk = Json::array({Json{{"citedPaper", Json{{"title", " "}}}}, "junk"});
  Json references = wrapped("citedPaper", Json::array({s2_paper("Alpha", "10.1/A"), s2_paper("Beta")}));
  // Added after wrapped() has run, as that would put each of them under "citedPaper" once more.
  for (const Json& item : junk) references["data"].push_back(item);  // not gathered, no position taken
  service.answer_json(REFERENCES, references.dump());
  service.answer_json(
      CITATIONS,
      wrapped("citingPaper", Json::array({s2_paper("Alpha again", "10.1/a"), s2_paper("Gamma"), s2_paper("beta")}))
          .dump());
  // The null between D and E must be skipped without counting: with a limit of 2 the answer holds
  // D and E, not D alone.
  service.answer_json(
      RECOMMENDATIONS,
      Json{{"recommendedPapers", Json::array({s2_paper("D"), nullptr, s2_paper("E"), s2_paper("F")})}}.dump());

  Json answer = fetch(paper, 2);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["source"], "Semantic Scholar");
  EXPECT_EQ(answer["paper"]["title"], "Root paper");
  // The service's own page is no safe link: the DOI resolver stands in.
  EXPECT_EQ(answer["paper"]["detail_url"], "https://doi.org/10.1000/root");
  EXPECT_EQ(answer["citation_count"], 42);
  EXPECT_EQ(answer["reference_count"], 7);

  // Alpha comes back as a citation (DOI in other case) and Beta by title: the first, a
  // reference, wins and the skipped positions leave gaps.
  EXPECT_EQ(node_ids(answer), (std::vector<std::string>{"root", "relation-0", "relation-1", "relation-3"}));
  EXPECT_EQ(answer["nodes"][0]["kind"], "root");
  EXPECT_EQ(answer["nodes"][1]["kind"], "references");
  EXPECT_EQ(answer["nodes"][1]["paper"]["title"], "Alpha");
  EXPECT_EQ(answer["nodes"][3]["kind"], "citations");
  EXPECT_EQ(answer["nodes"][3]["paper"]["title"], "Gamma");
  // Edges run from the cited paper to the citing one: a reference points to the root, and the root
  // points to a paper that cites it.
  EXPECT_EQ(answer["edges"], (Json::array({Json{{"from", "relation-0"}, {"to", "root"}, {"kind", "references"}},
                                           Json{{"from", "relation-1"}, {"to", "root"}, {"kind", "references"}},
                                           Json{{"from", "root"}, {"to", "relation-3"}, {"kind", "citations"}}})));
  ASSERT_EQ(answer["similar"].size(), 2u);  // the service sent three usable ones
  EXPECT_EQ(answer["similar"][1]["title"], "E");

  std::string base = service.base_url();
  // The order is compared too. Details come first because the other three addresses need the
  // paperId from that answer, and they carry the limit while the details request has none.
  EXPECT_EQ(client->addresses(), (std::vector<std::string>{
                                     base + ROOT_DETAILS + "?fields=" + FIELDS + ",citationCount,referenceCount",
                                     base + REFERENCES + "?fields=citedPaper." + FIELDS + "&limit=2",
                                     base + CITATIONS + "?fields=citingPaper." + FIELDS + "&limit=2",
                                     base + RECOMMENDATIONS + "?fields=" + FIELDS + "&limit=2",
                                 }));
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("user-agent"), "MirandelAssistant/0.11");
  }
}

// The details request is the gate: when it fails, or gives no usable paperId, the answer is an
// error and nothing more is asked. A body that does not parse is a network error, while "[1, 2]"
// parses but is no paper, so it is "not found". A paperId of blanks counts as missing.
TEST_F(RelationsTest, TheDetailsRequestDecidesFailure) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"unknown DOI", 404, R"({"error": "Paper not found"})", "NETWORK_ERROR", "引用数据源暂时无法连接，请稍后重试"},
      {"server error", 500, "{}", "NETWORK_ERROR", "引用数据源暂时无法连接，请稍后重试"},
      {"not JSON", 200, "<html></html>", "NETWORK_ERROR", "引用数据源暂时无法连接，请稍后重试"},
      {"no paper id", 200, R"({"title": "Root paper", "paperId": "  "})", "NOT_FOUND",
       "Semantic Scholar 未找到该论文的引用记录"},
      {"not an object", 200, "[1, 2]", "NOT_FOUND", "Semantic Scholar 未找到该论文的引用记录"},
  };
  for (const Case& c : cases) {
    // A service of its own for each row lets the request count below be exactly 1. The fixture's
    // fetch() is tied to the shared service, so the function is called directly.
    FakeWebService fresh;
    fresh.answer_json(ROOT_DETAILS, c.body, c.status);
    Json answer = fetch_paper_relations(paper, 8, fresh.base_url(), client);
    // The whole object is compared: a failure still carries empty "nodes" and "edges", so a reader
    // of the answer can loop over them without checking "ok" first.
    EXPECT_EQ(answer, (Json{{"ok", false},
                            {"code", c.code},
                            {"message", c.message},
                            {"nodes", Json::array()},
                            {"edges", Json::array()}}))
        << c.name;
    EXPECT_EQ(fresh.requests().size(), 1u) << c.name;
  }
}

// Each list fails on its own: the citations return an error status and the recommendations hold
// text where an array belongs, yet the reference still becomes a node and the answer stays ok.
TEST_F(RelationsTest, FailingSecondaryRequestsLeaveTheirListsEmpty) {
  serve_details(Json{{"paperId", "P1"}, {"title", ""}});
  service.answer_json(REFERENCES, wrapped("citedPaper", Json::array({s2_paper("Alpha")})).dump());
  service.answer_json(CITATIONS, "{}", 500);
  service.answer_json(RECOMMENDATIONS, R"({"recommendedPapers": "none"})");

  // The extra "note" shows that the given object is handed back as it is. A record rebuilt from
  // its known fields would have lost it.
  Json given{{"title", "Root paper"}, {"doi", "10.1000/root"}, {"note", "kept"}};
  Json answer = fetch(given);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["paper"], given);  // the details hold no title: the given paper stands in
  // Counts missing from the details are reported as null, not as 0, which would claim that there
  // are no citations.
  EXPECT_EQ(answer["citation_count"], nullptr);
  EXPECT_EQ(answer["reference_count"], nullptr);
  EXPECT_EQ(node_ids(answer), (std::vector<std::string>{"root", "relation-0"}));
  EXPECT_EQ(answer["similar"], Json::array());
  // All four requests went out, so the failed citations request did not stop the recommendations
  // from being asked for.
  EXPECT_EQ(service.requests().size(), 4u);
}

// A client that sends its first `working` requests and then fails with a fault of the program,
// which is neither a network failure nor an undecodable answer.
class FaultyClient : public http::HttpClient {
 public:
  // The number is how many requests succeed in being sent: 0 breaks the very first one.
  explicit FaultyClient(size_t working) : working_(working) {}
  http::Response send(const http::Request& request) override {
    // The counter is compared before it is raised. With working_ = 1 the first call sees 0 and
    // goes out, the second sees 1 and throws.
    if (sent_++ >= working_) throw std::logic_error("request state broken");
    return inner_->send(request);
  }
  // Has to be overridden but plays no part here. Throwing makes an unexpected use visible.
  void stream_lines(const http::Request&, const std::function<bool(std::string_view)>&) override {
    throw std::logic_error("not used");
  }

 private:
  // A real client, so the requests before the fault do reach the fake service.
  std::shared_ptr<http::HttpClient> inner_ = http::default_http_client();
  size_t working_;
  size_t sent_ = 0;
};

// Only a failed exchange counts as the service's failure; a fault of the program propagates,
// on the details request and on the lists alike.
TEST_F(RelationsTest, AFaultOfTheProgramIsNotTakenForTheService) {
  serve_details();
  // The values choose the request that breaks: 0 the details, 1 the references, 3 the
  // recommendations, which come fourth. With 3, only the details have a prepared answer, and the
  // run must still get past both lists to reach the fault.
  for (size_t working : {0, 1, 3}) {
    SCOPED_TRACE(working);
    // A new client for each value, because its counter must start at 0.
    EXPECT_THROW(fetch_paper_relations(paper, 8, service.base_url(), std::make_shared<FaultyClient>(working)),
                 std::logic_error);
  }
}

// The DOI is decoded once and encoded anew: "a%3Ab%3Bc/" becomes "a:b;c", the closing slash goes,
// and the address sent keeps ":" but writes ";" as "%3B". Sending the link's text undecoded would
// turn "%3A" into "%253A" if it were encoded again.
TEST_F(RelationsTest, ADoiFromAResolverLinkIsDecodedBeforeItIsSent) {
  // Crossref records write ":" and ";" into their links as "%3A" and "%3B".
  const char* details = "/graph/v1/paper/DOI:10.1000/a:b;c";
  service.answer_json(details, R"({"paperId": "P1", "title": "Encoded"})");
  Json answer = fetch(Json{{"title", "Encoded"}, {"detail_url", "https://dx.doi.org/10.1000/a%3Ab%3Bc/"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  // Fatal, since the next line reads the first address.
  ASSERT_FALSE(client->addresses().empty());
  EXPECT_EQ(client->addresses()[0], service.base_url() + "/graph/v1/paper/DOI:10.1000/a:b%3Bc?fields=" + FIELDS +
                                        ",citationCount,referenceCount");
}

// The doi field wins over the link and is only trimmed: "10.1000/X" keeps its capital, unlike the
// key from paper_identity. From a link, the host is compared without regard to case, the slashes
// around the DOI are dropped and escapes are decoded. A DOI-shaped path on a host that is no
// resolver gives nothing.
TEST(RelationDoi, ComesFromTheDoiOrAResolverLink) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"doi", " 10.1000/X "}, {"detail_url", "https://doi.org/10.1000/other"}}, "10.1000/X"},
      {Json{{"doi", ""}, {"detail_url", "https://doi.org/10.1000/x(1)"}}, "10.1000/x(1)"},
      {Json{{"detail_url", "https://DX.DOI.ORG//10.1000/a%3Bb//"}}, "10.1000/a;b"},
      {Json{{"detail_url", "https://example.org/10.1000/x"}}, ""},
      {Json{{"detail_url", "https://doi.org/"}}, ""},
      {Json{{"detail_url", "not a link"}}, ""},
      {Json::object(), ""},
  };
  for (const auto& [paper, doi] : cases) EXPECT_EQ(relation_doi(paper), doi) << paper;
}

TEST_F(RelationsTest, APaperWithoutDoiAsksNothing) {
  // The unreadable limit is deliberate: with a DOI such a limit throws std::invalid_argument, so
  // getting NO_DOI here shows that the DOI is checked first.
  Json answer = fetch(Json{{"title", "No DOI"}, {"detail_url", "https://www.korvane.com/articles/1"}}, "not a number");
  EXPECT_EQ(answer, (Json{{"ok", false},
                          {"code", "NO_DOI"},
                          {"message", "该论文没有 DOI，暂时无法建立引用关系"},
                          {"nodes", Json::array()},
                          {"edges", Json::array()}}));
  EXPECT_TRUE(service.requests().empty());
}

// Limits are truncated, then clamped to 1..12: 7.9 gives 7, -4 gives 1 and the text "99999999999",
// too large for a 32-bit integer, gives 12. Unlike normalize_search_limit, an unreadable limit
// throws instead of falling back to a default.
TEST_F(RelationsTest, TheLimitIsTruncatedAndClamped) {
  serve_details();
  Json many = Json::array();
  // Fifteen is more than the upper bound of 12, so the length of "similar" shows the clamped limit
  // and not the length of the service's list.
  for (int i = 0; i < 15; ++i) many.push_back(s2_paper("Similar " + std::to_string(i)));
  service.answer_json(RECOMMENDATIONS, Json{{"recommendedPapers", many}}.dump());
  const std::pair<Json, int> cases[] = {{0, 1},     {-4, 1},   {50, 12},           {7.9, 7},
                                        {" 5 ", 5}, {"+3", 3}, {"99999999999", 12}};
  for (const auto& [limit, clamped] : cases) {
    // The service keeps the requests of earlier rows, so each row looks only at those added after
    // this count.
    size_t before = service.requests().size();
    Json answer = fetch(paper, limit);
    EXPECT_EQ(answer["similar"].size(), static_cast<size_t>(clamped)) << limit;
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), before + 4) << limit;
    // Starts one past the row's first request: that is the details request, which has no limit in
    // its query.
    for (size_t i = before + 1; i < requests.size(); ++i) {
      EXPECT_NE(requests[i].query.find("&limit=" + std::to_string(clamped)), std::string::npos) << limit;
    }
  }
  for (const Json& bad : {Json("7.5"), Json("abc"), Json::object()}) {
    EXPECT_THROW(fetch(paper, bad), std::invalid_argument) << bad;
  }
}

// The record keeps the DOI as it was sent, "10.1/a;b", while the link made from it escapes ";" as
// "%3B".
TEST(SemanticPaperRecord, BuildsAnUnfilteredRecord) {
  Json full = s2_paper("Full", "10.1/a;b");
  EXPECT_EQ(_semantic_paper_record(full), (Json{{"title", "Full"},
                                                {"doi", "10.1/a;b"},
                                                {"authors", "Ada Lovelace"},
                                                {"journal", "Venue"},
                                                {"year", "2021"},
                                                {"abstract", "About Full"},
                                                {"detail_url", "https://doi.org/10.1/a%3Bb"},
                                                {"source", "Semantic Scholar"}}));

  // Each field here is unusable in its own way. The authors are an empty name, a bare string and a
  // null name, which together leave no author, and a year of 0 counts as missing. The page address
  // is refused and there is no DOI to build another from, so the link is empty.
  Json sparse{{"title", " <i>Sparse</i>  one "},
              {"url", "https://www.semanticscholar.org/paper/x"},
              {"externalIds", "none"},
              {"authors", Json::array({Json{{"name", ""}}, "Ghost", Json{{"name", nullptr}}})},
              {"year", 0}};
  EXPECT_EQ(_semantic_paper_record(sparse), (Json{{"title", "Sparse one"},
                                                  {"doi", ""},
                                                  {"authors", "作者信息暂缺"},
                                                  {"journal", "来源信息暂缺"},
                                                  {"year", "年份暂缺"},
                                                  {"abstract", "该数据源暂未提供摘要"},
                                                  {"detail_url", ""},
                                                  {"source", "Semantic Scholar"}}));

  // A link that passes the check is kept even when it differs from the one the DOI would give:
  // "landing" is not replaced by "x".
  Json safe = s2_paper("Safe", "10.1/x");
  safe["url"] = "https://doi.org/10.1/landing";
  EXPECT_EQ(_semantic_paper_record(safe)["detail_url"], "https://doi.org/10.1/landing");
  // The resolver link replaces only an address that was sent and refused. With no address sent,
  // the link stays empty although the DOI is known.
  Json no_link = s2_paper("No link", "10.1/x");
  no_link["url"] = nullptr;
  EXPECT_EQ(_semantic_paper_record(no_link)["detail_url"], "");

  // A title that cleans to nothing and a value that is no object both give null instead of a
  // record full of placeholders, so a caller can skip the entry.
  EXPECT_EQ(_semantic_paper_record(Json{{"title", "<b> </b>"}}), nullptr);
  EXPECT_EQ(_semantic_paper_record("Title"), nullptr);
}

}  // namespace
}  // namespace mirandel::search
