// The PubMed and Semantic Scholar providers against recorded answers served on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_web_service.h"
#include "recorded_answers.h"
#include "search/pubmed_adapter.h"
#include "search/semantic_scholar_adapter.h"

namespace mirandel::search {
namespace {

using testing::FakeWebService;
using testing::recorded_answer;

// Each test registers canned answers by path on a local web service, runs a real adapter against
// it and checks the normalised records, the requests the service noted, or both. A PubMed search
// is a chain: esearch yields identifiers, which esummary turns into titles, authors and years and
// efetch into abstracts. A paper has to come through both later steps to be returned, so the
// answers for one test must agree on their identifiers. Answering a path again replaces its
// earlier answer, and several tests use this to break one step after serving good ones. Semantic
// Scholar needs a single request.
constexpr const char* ESEARCH = "/entrez/eutils/esearch.fcgi";
constexpr const char* ESUMMARY = "/entrez/eutils/esummary.fcgi";
constexpr const char* EFETCH = "/entrez/eutils/efetch.fcgi";
constexpr const char* SITE = "https://pubmed.example.org";

class PubMedTest : public ::testing::Test {
 protected:
  FakeWebService service;
  // Declared after the service because its initialiser calls service.base_url(), and members are
  // built in declaration order.
  PubMedAdapter pubmed{10.0, service.base_url(), SITE};

  void serve_recorded() {
    service.answer_json(ESEARCH, recorded_answer("pubmed_esearch.json"));
    service.answer_json(ESUMMARY, recorded_answer("pubmed_esummary.json"));
    service.answer_text(EFETCH, "text/xml", recorded_answer("pubmed_efetch.xml"));
  }
};

TEST_F(PubMedTest, RunsThreeStepsAndNormalisesSummaries) {
  serve_recorded();
  Json records = pubmed.search("crispr", 10, "relevance");

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, ESEARCH);
  // The service is asked for twice the limit, 10 becoming 20, so that papers dropped later for
  // missing fields can still be made up for.
  EXPECT_EQ(requests[0].query, "db=pubmed&term=crispr&retmax=20&retmode=json");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[1].path, ESUMMARY);
  // The identifiers go out in one request, joined by commas that are encoded as %2C.
  EXPECT_EQ(requests[1].query, "db=pubmed&id=31452104%2C31437182%2C30000003&retmode=json");
  EXPECT_EQ(requests[1].header("accept"), "application/json");
  EXPECT_EQ(requests[2].path, EFETCH);
  EXPECT_EQ(requests[2].query, "db=pubmed&id=31452104%2C31437182%2C30000003&rettype=abstract&retmode=xml");
  // This step reads XML, so it must not claim to accept JSON as the two before it do.
  EXPECT_NE(requests[2].header("accept"), "application/json");

  ASSERT_EQ(records.size(), 2u);  // the summary without authors is dropped
  EXPECT_EQ(records[0], (Json{{"title", "CRISPR-Cas9 genome editing in human cells."},
                              {"authors", "Zhang F, Doudna JA"},  // the empty name is left out
                              {"journal", "Nature communications"},
                              {"year", "2019"},
                              {"abstract", "Genome editing with Cas9 is efficient. Off-target rates fell (p < 0.01)."},
                              {"detail_url", "https://pubmed.example.org/31452104/"},
                              {"source", "PubMed"}}));
  EXPECT_EQ(records[1]["title"], "Base editing with CRISPR systems.");
  EXPECT_EQ(records[1]["journal"], "J Gene Med");  // no full journal name
  EXPECT_EQ(records[1]["year"], "年份暂缺");       // "Spring 2019"
}

TEST_F(PubMedTest, NoIdentifiersIsAnEmptyResultWithoutFurtherRequests) {
  service.answer_json(ESEARCH, R"({"esearchresult":{"count":"0","idlist":[]}})");
  EXPECT_TRUE(pubmed.search("nothing", 10, "relevance").empty());
  service.answer_json(ESEARCH, R"({"esearchresult":null})");
  EXPECT_TRUE(pubmed.search("nothing", 10, "relevance").empty());
  // One esearch request for each of the two searches. A summary or abstract request sent with no
  // identifiers would raise the count.
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(PubMedTest, FailingAbstractStepLeavesAnEmptyResultNotAnError) {
  serve_recorded();
  for (const char* body : {"", "<PubmedArticleSet><PubmedArticle>"}) {
    // body[0] is the terminating zero for the empty string, so that case is served with status
    // 500, while the cut-off XML comes with status 200. Both leave every paper without an
    // abstract, and such papers are dropped.
    service.answer_text(EFETCH, "text/xml", body, body[0] ? 200 : 500);
    EXPECT_TRUE(pubmed.search("crispr", 10, "relevance").empty()) << body;
  }
}

TEST_F(PubMedTest, FailingSummaryStepIsUnavailable) {
  serve_recorded();
  // The status stays 200, so the failure has to come from reading the broken JSON. Without
  // summaries there is nothing to show, which is why this step raises an error while the abstract
  // step does not.
  service.answer_json(ESUMMARY, "{broken", 200);
  // The inner handler checks the message and throws again, so that EXPECT_THROW still sees the
  // exception type.
  EXPECT_THROW(
      try { pubmed.search("crispr", 10, "relevance"); } catch (const ProviderUnavailable& error) {
        EXPECT_STREQ(error.what(), "PubMed 暂时无法连接");
        throw;
      },
      ProviderUnavailable);
}

TEST_F(PubMedTest, ReturnsAtMostTenRecordsWhateverTheLimit) {
  Json ids = Json::array();
  Json result = Json::object();
  std::string articles;
  // The service answers summaries for the 20 identifiers asked and abstracts for the 10 asked.
  for (int i = 1; i <= 25; ++i) {
    // Identifiers run from 1001 to 1025. Esearch lists all 25, summaries exist for the first 20
    // and abstracts for the first 10.
    std::string id = std::to_string(1000 + i);
    ids.push_back(id);
    if (i <= 20)
      result[id] = {{"title", "Paper " + id}, {"authors", {{{"name", "Author " + id}}}}, {"pubdate", "2020"}};
    if (i <= 10) {
      articles += "<PubmedArticle><MedlineCitation><PMID>" + id + "</PMID><Article><Abstract><AbstractText>Abstract " +
                  id + "</AbstractText></Abstract></Article></MedlineCitation></PubmedArticle>";
    }
  }
  service.answer_json(ESEARCH, dump_compact(Json{{"esearchresult", {{"idlist", ids}}}}));
  service.answer_json(ESUMMARY, dump_compact(Json{{"result", result}}));
  service.answer_text(EFETCH, "text/xml", "<PubmedArticleSet>" + articles + "</PubmedArticleSet>");

  Json records = pubmed.search("many", 20, "relevance");
  EXPECT_EQ(records.size(), 10u);
  // 1010 is the last identifier with an abstract, so ten records in esearch order end with it.
  EXPECT_EQ(records[9]["title"], "Paper 1010");
  auto requests = service.requests();
  EXPECT_NE(requests[0].query.find("retmax=40"), std::string::npos);
  // Counting the letter C counts separators, because nothing else in these queries has a capital
  // C.
  EXPECT_EQ(std::count(requests[1].query.begin(), requests[1].query.end(), 'C'), 19);  // 20 ids, "%2C" between
  EXPECT_EQ(std::count(requests[2].query.begin(), requests[2].query.end(), 'C'), 9);
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  // Reserving the full size first avoids regrowing the string over 100000 appends.
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(PubMedTest, DeeplyNestedAnswersNeitherOverflowNorStall) {
  // Code that called itself once per level would need 100000 nested calls here and could exhaust
  // the stack.
  constexpr size_t DEPTH = 100000;
  const std::string article_start =
      "<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>31452104</PMID><Article><Abstract>";
  const std::string article_end = "</Abstract></Article></MedlineCitation></PubmedArticle></PubmedArticleSet>";
  struct Case {
    const char* name;
    std::string efetch;
    const char* abstract;
  };
  // In the first case the text around and inside the nested tags must join up as "Deep " +
  // "bottom" + " end.". In the second the empty inner articles must not replace the abstract of
  // the outer one.
  const Case cases[] = {
      {"markup inside an abstract",
       article_start + "<AbstractText>Deep " + repeated("<i>", DEPTH) + "bottom" + repeated("</i>", DEPTH) +
           " end.</AbstractText>" + article_end,
       "Deep bottom end."},
      {"articles inside an article",
       article_start + "<AbstractText>Outer.</AbstractText>" + repeated("<PubmedArticle>", DEPTH) +
           repeated("</PubmedArticle>", DEPTH) + article_end,
       "Outer."},
  };
  for (const Case& c : cases) {
    // Restores all three answers before the efetch answer is replaced for this case.
    serve_recorded();
    service.answer_text(EFETCH, "text/xml", c.efetch);
    Json records = pubmed.search("crispr", 10, "relevance");
    ASSERT_FALSE(records.empty()) << c.name;
    EXPECT_EQ(records[0]["abstract"], c.abstract) << c.name;
  }

  // The brackets balance, so only the depth of the title is unusual. It must surface as the
  // ordinary provider error. This comes after the loop because serve_recorded() would overwrite
  // it.
  service.answer_json(ESUMMARY,
                      R"({"result":{"31452104":{"title":)" + repeated("[", DEPTH) + repeated("]", DEPTH) + "}}}");
  EXPECT_THROW(pubmed.search("crispr", 10, "relevance"), ProviderUnavailable);
}

class SemanticScholarTest : public ::testing::Test {
 protected:
  FakeWebService service;
  SemanticScholarAdapter scholar{10.0, service.base_url()};
};

TEST_F(SemanticScholarTest, SendsDocumentedRequestAndNormalisesPapers) {
  service.answer_json("/graph/v1/paper/search", recorded_answer("semanticscholar_search.json"));
  Json records = scholar.search("attention", 10, "relevance");

  auto requests = service.requests_to("/graph/v1/paper/search");
  ASSERT_EQ(requests.size(), 1u);
  // As with PubMed, a limit of 10 asks for 20.
  EXPECT_EQ(requests[0].query,
            "query=attention&limit=20&fields=title%2Cauthors%2Cvenue%2Cyear%2Cabstract%2Curl%2CexternalIds");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_FALSE(requests[0].has_header("user-agent"));

  ASSERT_EQ(records.size(), 2u);  // the paper without abstract is dropped
  EXPECT_EQ(records[0],
            (Json{{"title", "Attention is All you Need"},
                  {"doi", "10.48550/arXiv.1706.03762"},
                  {"authors", "Ashish Vaswani, Noam M. Shazeer"},
                  {"journal", "Neural Information Processing Systems"},
                  {"year", "2017"},
                  // A literal comparison is text, not a tag.
                  {"abstract", "Attention helps when p < 0.05 and OR > 2 hold for the baseline comparison."},
                  {"detail_url", ""},  // the service's own page is not on the landing-page list
                  {"source", "Semantic Scholar"}}));
  EXPECT_EQ(records[1]["doi"], "");  // no externalIds
  // The landing page can be a DOI link even though the doi field is empty.
  EXPECT_EQ(records[1]["detail_url"], "https://doi.org/10.1000/landing");
  EXPECT_EQ(records[1]["journal"], "来源信息暂缺");
  EXPECT_EQ(records[1]["year"], "年份暂缺");
}

TEST_F(SemanticScholarTest, EmptyAnswersAreEmptyResults) {
  // The shapes are an empty list, no list, a null list and an array where an object is expected.
  for (const char* body : {R"({"total":0,"offset":0,"data":[]})", R"({"total":0})", R"({"data":null})", "[]"}) {
    service.answer_json("/graph/v1/paper/search", body);
    EXPECT_TRUE(scholar.search("x", 10, "relevance").empty()) << body;
  }
}

}  // namespace
}  // namespace mirandel::search
