// The Crossref, OpenAlex and arXiv providers against recorded answers served on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/fake_web_service.h"
#include "recorded_answers.h"
#include "search/arxiv_adapter.h"
#include "search/crossref_adapter.h"
#include "search/openalex_adapter.h"
#include "search/openalex_adapter_internal.h"

namespace mirandel::search {
namespace {

using testing::FakeWebService;
using testing::recorded_answer;

// Runs the adapters' search against a local fake service and checks both directions: the request
// that arrived and the records made from the answer. An answer has to be registered for a path
// before the search that needs it, and requests_to then gives the requests on that path in the
// order they came. Crossref and OpenAlex both use /works, arXiv uses /api/query.
// normalize_crossref_item and _reconstruct_openalex_abstract are also called directly, without a
// service, for unusual input shapes.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The order matters, because keys_of returns the names in the record's own order and the vectors
// are compared place by place.
const std::vector<std::string> KEYS_WITH_DOI = {"title", "doi",      "authors",    "journal",
                                                "year",  "abstract", "detail_url", "source"};
// arXiv records lack the doi member altogether, whereas an OpenAlex record without a DOI still has
// one holding empty text.
const std::vector<std::string> KEYS_WITHOUT_DOI = {"title",    "authors",    "journal", "year",
                                                   "abstract", "detail_url", "source"};

// GoogleTest builds a new fixture for each test, so registered answers and recorded requests never
// carry over from one test to the next.
class ProviderTest : public ::testing::Test {
 protected:
  FakeWebService service;
};

TEST_F(ProviderTest, CrossrefSendsDocumentedRequestAndNormalisesWorks) {
  service.answer_json("/works", recorded_answer("crossref_works.json"));
  CrossrefAdapter crossref(8.0, service.base_url());
  Json records = crossref.search("  deep \n learning ", 10, "relevance");

  auto requests = service.requests_to("/works");
  ASSERT_EQ(requests.size(), 1u);
  // The whole query string is compared, so the order of the parameters counts too. Blank runs and
  // the line break in the search text shrink to one "+", the commas in select travel as %2C, and a
  // limit of 10 asks for 100 rows.
  EXPECT_EQ(requests[0].query,
            "query.bibliographic=deep+learning&rows=100&select=DOI%2Ctitle%2Cauthor%2Ccontainer-title%2C"
            "published-print%2Cpublished-online%2Cpublished%2Cissued%2Cabstract&sort=relevance");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "MirandelAssistant/0.4 (desktop academic metadata client)");

  // The work without authors, the one without abstract and the untitled one are gone.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(keys_of(records[0]), KEYS_WITH_DOI);
  // The abstract has to keep "p < 0.05" and "OR > 2": removing markup must not take a lone
  // comparison sign for the start or end of a tag.
  EXPECT_EQ(records[0], (Json{{"title", "Deep learning"},
                              {"doi", "10.1038/nature14539"},
                              {"authors", "Yann LeCun, Yoshua Bengio, Geoffrey Hinton"},
                              {"journal", "Nature"},
                              {"year", "2015"},
                              {"abstract",
                               "Abstract Deep learning allows computational models that are composed of multiple "
                               "processing layers to learn representations of data with multiple levels of "
                               "abstraction (p < 0.05 and OR > 2)."},
                              {"detail_url", "https://doi.org/10.1038/nature14539"},
                              {"source", "Crossref"}}));
  // A SICI DOI keeps every character; its link encodes ":", "<", ">" and ";" but not "/" or "()".
  EXPECT_EQ(records[1]["doi"], "10.1002/(SICI)1097-4571(199806)49:8<693::AID-ASI4>3.0.CO;2-O");
  EXPECT_EQ(records[1]["detail_url"],
            "https://doi.org/10.1002/(SICI)1097-4571(199806)49%3A8%3C693%3A%3AAID-ASI4%3E3.0.CO%3B2-O");
  EXPECT_EQ(records[1]["title"], "Retrieval effectiveness of deep indexing");
  EXPECT_EQ(records[1]["authors"], "Retrieval Research Group");
  // A missing journal does not drop the work; it gets this placeholder text, unlike missing
  // authors, abstract or title.
  EXPECT_EQ(records[1]["journal"], "来源信息暂缺");
  EXPECT_EQ(records[1]["year"], "1998");
}

TEST_F(ProviderTest, CrossrefSortAndRowsFollowTheRequest) {
  service.answer_json("/works", R"({"status":"ok","message":{"items":[]}})");
  CrossrefAdapter crossref(8.0, service.base_url());
  // Ten rows are asked for per wanted record, but at least 50: a limit of 3 would give 30 and is
  // raised to 50, while 20 gives 200. Only the exact spelling "published" sorts by date;
  // "Published" and empty text fall back to relevance.
  const std::tuple<int, const char*, const char*> cases[] = {
      {3, "published", "rows=50&"},
      {20, "relevance", "rows=200&"},
      {10, "", "rows=100&"},
      {5, "Published", "rows=50&"},
  };
  // The searches run one after another, so the request at index i below belongs to the case at
  // index i.
  for (const auto& [limit, sort, rows] : cases) crossref.search("x", limit, sort);
  auto requests = service.requests_to("/works");
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& [limit, sort, rows] = cases[i];
    const std::string& query = requests[i].query;
    EXPECT_NE(query.find(rows), std::string::npos) << query;
    bool by_date = std::string(sort) == "published";
    // Comparing with by_date checks absence as well as presence, so a request carrying the wrong
    // sort fails. ends_with also requires the sort to come last.
    EXPECT_EQ(query.ends_with("&sort=published&order=desc"), by_date) << query;
    EXPECT_EQ(query.ends_with("&sort=relevance"), !by_date) << query;
  }
}

TEST_F(ProviderTest, WellFormedAnswersWithoutResultsAreEmpty) {
  CrossrefAdapter crossref(8.0, service.base_url());
  OpenAlexAdapter openalex(8.0, service.base_url(), "");
  // One registered answer serves both adapters because they share the path, and each round
  // replaces the one before. Valid JSON of an unexpected shape, even a bare list or null, means no
  // results and must not throw.
  for (const char* body : {R"({"status":"ok","message":{"items":[]}})", R"({"message":null})", "[]", "null"}) {
    service.answer_json("/works", body);
    EXPECT_TRUE(crossref.search("x", 10, "relevance").empty()) << body;
    EXPECT_TRUE(openalex.search("x", 10, "relevance").empty()) << body;
  }
  ArxivAdapter arxiv(8.0, service.base_url());
  // The feed has a title of its own but no entry, so the feed's title must not turn into a record.
  service.answer_text("/api/query", "application/atom+xml",
                      R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>none</title></feed>)");
  EXPECT_TRUE(arxiv.search("x", 10, "relevance").empty());
}

TEST(NormalizeCrossrefItem, AuthorsYearsAndRefusals) {
  Json authors = Json::array();
  for (int i = 1; i <= 13; ++i) authors.push_back({{"given", "G" + std::to_string(i)}, {"family", "F"}});
  // These two lines replace G2 and G3. The text is skipped but still uses up one of the twelve
  // places, and the blank given name leaves the family name alone without a stray blank. Twelve
  // places therefore give eleven names, ending with G12.
  authors[1] = "not an object";
  authors[2] = {{"family", "OnlyFamily"}, {"given", "  "}};
  // The first title is empty, so the second is used with its tags removed. The null print date is
  // passed over in the same way, and the year comes from the online date.
  Json item{{"title", {"", "<b>Second</b> title"}},
            {"author", authors},
            {"DOI", " 10.1/x "},
            {"published-print", nullptr},
            {"published-online", {{"date-parts", {{2021, 3}}}}}};
  Json record = normalize_crossref_item(item);
  EXPECT_EQ(record["title"], "Second title");
  EXPECT_EQ(record["doi"], "10.1/x");
  // Only the first twelve entries are looked at; the 13th author is never listed.
  EXPECT_EQ(record["authors"], "G1 F, OnlyFamily, G4 F, G5 F, G6 F, G7 F, G8 F, G9 F, G10 F, G11 F, G12 F");
  EXPECT_EQ(record["year"], "2021");
  EXPECT_EQ(record["abstract"], "该数据源暂未提供摘要");

  // None of the three dates gives a year: one holds null, one is empty, and one has 2020 as text
  // where a number is needed. The record is still made, with placeholders for year and authors.
  Json undated{{"title", {"T"}},
               {"published-print", {{"date-parts", {{nullptr}}}}},
               {"published", {{"date-parts", Json::array()}}},
               {"issued", {{"date-parts", {{"2020"}}}}}};
  EXPECT_EQ(normalize_crossref_item(undated)["year"], "年份暂缺");
  EXPECT_EQ(normalize_crossref_item(undated)["authors"], "作者信息暂缺");
  // Without a DOI there is nothing to build the link from, so it is empty text instead of a bare
  // resolver address.
  EXPECT_EQ(normalize_crossref_item(undated)["detail_url"], "");

  // A work without a title, or a value that is no object, gives null instead of a record, so
  // callers have to test for null before using the result.
  EXPECT_TRUE(normalize_crossref_item(Json{{"title", Json::array()}}).is_null());
  EXPECT_TRUE(normalize_crossref_item(Json("10.1/x")).is_null());
}

TEST_F(ProviderTest, OpenAlexSendsDocumentedRequestAndNormalisesWorks) {
  service.answer_json("/works", recorded_answer("openalex_works.json"));
  OpenAlexAdapter openalex(8.0, service.base_url(), "");
  Json records = openalex.search("open access", 10, "published");

  OpenAlexAdapter polite(8.0, service.base_url(), "lab@example.org");
  polite.search("open access", 8, "relevance");
  auto requests = service.requests_to("/works");
  ASSERT_EQ(requests.size(), 2u);
  // Three records are asked for per wanted one, with a floor of 25: 10 gives 30, while 8 would
  // give 24 and is raised to 25. The "published" order passed to the first search leaves no trace
  // in the request.
  EXPECT_EQ(requests[0].query, "search=open+access&per-page=30");  // no contact address configured
  EXPECT_EQ(requests[1].query, "search=open+access&per-page=25&mailto=lab%40example.org");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  // Unlike the Crossref adapter, this one sets no user agent.
  EXPECT_FALSE(requests[0].has_header("user-agent"));

  ASSERT_EQ(records.size(), 2u);  // the work without abstract is gone
  EXPECT_EQ(keys_of(records[0]), KEYS_WITH_DOI);
  EXPECT_EQ(records[0], (Json{{"title",
                               "The state of OA: a large-scale analysis of the prevalence and impact of "
                               "Open Access articles"},
                              {"doi", "10.7717/peerj.4375"},
                              {"authors", "Heather Piwowar, Stefanie Haustein"},
                              {"journal", "PeerJ"},
                              {"year", "2018"},
                              {"abstract", "Despite growing interest in Open in Access"},
                              {"detail_url", "https://doi.org/10.7717/peerj.4375"},
                              {"source", "OpenAlex"}}));
  // A work without a DOI is kept with an empty doi and an empty link, while one without an
  // abstract is dropped.
  EXPECT_EQ(records[1]["doi"], "");
  EXPECT_EQ(records[1]["detail_url"], "");
  EXPECT_EQ(records[1]["journal"], "来源信息暂缺");
  EXPECT_EQ(records[1]["year"], "年份暂缺");
}

TEST(ReconstructOpenAlexAbstract, OrdersWordsByPosition) {
  // Each word maps to the positions where it occurs, and the text is rebuilt by sorting on
  // position. In the second case a stands at 0 and 3, b at 1 and c at 7, which reads "a b a c".
  // Two words at one position follow the order of the index. A value that is not a list is
  // skipped, as is the position 0.5, so "x" counts only at 1 and comes after "y".
  const std::pair<Json, const char*> cases[] = {
      {Json{{"world", {1}}, {"Hello", {0}}}, "Hello world"},
      {Json{{"a", {0, 3}}, {"b", {1}}, {"c", {7}}}, "a b a c"},  // gaps ignored, repeats kept
      {Json{{"first", {2}}, {"second", {2}}, {"zero", {0}}}, "zero first second"},
      {Json{{"skip", "0"}, {"x", {0.5, 1}}, {"y", {0}}}, "y x"},
      {Json::object(), ""},
      {Json::array({"a"}), ""},
      {Json{{"a", Json::array()}}, ""},
  };
  for (const auto& [index, expected] : cases)
    EXPECT_EQ(_reconstruct_openalex_abstract(index), expected) << index.dump();
}

TEST_F(ProviderTest, ArxivParsesAtomAndJoinsWrappedTitles) {
  service.answer_text("/api/query", "application/atom+xml", recorded_answer("arxiv_query.xml"));
  ArxivAdapter arxiv(8.0, service.base_url());
  Json records = arxiv.search("attention", 10, "relevance");

  auto requests = service.requests_to("/api/query");
  ASSERT_EQ(requests.size(), 1u);
  // The search text is prefixed with "all:", whose colon travels as %3A. Two results are asked for
  // per wanted record, so 10 gives 20 here and 20 gives 40 further down.
  EXPECT_EQ(requests[0].query, "search_query=all%3Aattention&start=0&max_results=20&sortBy=relevance");
  EXPECT_EQ(requests[0].header("accept"), "application/atom+xml");

  ASSERT_EQ(records.size(), 1u);  // no summary, no authors: dropped
  EXPECT_EQ(keys_of(records[0]), KEYS_WITHOUT_DOI);
  EXPECT_EQ(records[0],
            (Json{{"title", "Attention Is All You Need: Transformers for Sequence Transduction Without Recurrence"},
                  {"authors", "Ashish Vaswani, Noam Shazeer"},
                  {"journal", "arXiv"},
                  {"year", "2017"},
                  {"abstract",
                   "The dominant sequence transduction models are based on complex recurrent or "
                   "convolutional neural networks that include an encoder and a decoder."},
                  {"detail_url", ""},  // arXiv's own pages are not on the landing-page list
                  {"source", "arXiv"}}));

  arxiv.search("x", 20, "relevance");
  // Both requests on this path stay recorded, so back() picks the one just sent.
  EXPECT_NE(service.requests_to("/api/query").back().query.find("max_results=40"), std::string::npos);
}

TEST_F(ProviderTest, ArxivMatchesElementsByNamespaceNotPrefix) {
  ArxivAdapter arxiv(8.0, service.base_url());
  // The prefix "a" stands for the Atom namespace, while names without a prefix belong to
  // "urn:other". Matching on the bare name "entry" would pick the second entry, and matching on a
  // fixed prefix would miss the first.
  const char* prefixed = R"(<?xml version="1.0"?>
<a:feed xmlns:a="http://www.w3.org/2005/Atom" xmlns="urn:other">
  <a:entry><a:title>Prefixed</a:title><a:summary>S</a:summary><a:published>2020-01-01</a:published>
    <a:author><a:name>N</a:name></a:author><a:link rel="alternate" href="https://doi.org/10.1/p"/></a:entry>
  <entry><title>Other namespace</title><summary>S</summary><author><name>N</name></author></entry>
</a:feed>)";
  service.answer_text("/api/query", "application/atom+xml", prefixed);
  Json records = arxiv.search("x", 10, "relevance");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["title"], "Prefixed");
  // A link to doi.org is kept, in contrast to the arXiv record above, whose link comes out empty.
  EXPECT_EQ(records[0]["detail_url"], "https://doi.org/10.1/p");
  EXPECT_EQ(records[0]["year"], "2020");

  // Replaces the answer for the same path. Without a namespace declaration no element counts as
  // Atom, so the result is empty and no error is raised.
  service.answer_text("/api/query", "application/atom+xml",
                      "<feed><entry><title>No namespace</title><summary>S</summary>"
                      "<author><name>N</name></author></entry></feed>");
  EXPECT_TRUE(arxiv.search("x", 10, "relevance").empty());
}

}  // namespace
}  // namespace mirandel::search
