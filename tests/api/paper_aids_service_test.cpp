// Paper summaries, literature reviews and comparisons: what reaches the fake AI service on
// loopback, and what the page is answered.
#include "api/paper_aids_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/text.h"
#include "fakes/fake_ai_service.h"

namespace mirandel::api {
namespace {

using testing::FakeAiService;

// The same constant scripts the fake's answer and reads back the body that arrived, so a test
// cannot script one endpoint and inspect another.
constexpr const char* SUMMARY_PATH = "/api/v1/papers/summarize";
constexpr const char* REVIEW_PATH = "/api/v1/knowledge/review";
constexpr const char* COMPARE_PATH = "/api/v1/knowledge/compare";

// Leaves out `fulltext` and `paper_id`, and `doi` is empty unless given. The comparison tests
// depend on those gaps to see what the service fills in.
Json paper(const std::string& title, const std::string& doi = "") {
  return Json{{"title", title}, {"doi", doi}, {"authors", "Ada Lovelace"}, {"year", "2024"}, {"abstract", "摘要"}};
}

// Titles count from 1 while indexes count from 0: papers(10)[2] is "Paper 3". The order checks
// below rely on that offset.
Json papers(size_t count) {
  Json list = Json::array();
  for (size_t i = 1; i <= count; ++i) list.push_back(paper("Paper " + std::to_string(i)));
  return list;
}

// Members are built in declaration order, and `aids` needs that: it reads service.base_url() while
// being constructed, and its wait hook counts into `waits` through `this`.
struct PaperAidsTest : ::testing::Test {
  FakeAiService service;
  int waits = 0;
  PaperAidsService aids{std::make_shared<ai::BackendClient>(service.base_url(), 10.0), [this] { ++waits; }};
};

// Bad input is refused before the service is waited for or asked.
TEST_F(PaperAidsTest, RefusesBadInputWithoutAskingTheService) {
  struct Case {
    const char* name;
    // Held as a function so the call runs inside the loop, under the SCOPED_TRACE that names its
    // case.
    std::function<Json()> call;
    const char* message;
  };
  // A summary takes one object, so a list, a text and null are refused. The other two take a list,
  // so a bare object gets the same words as a list that is too short: under one paper for a
  // review, under two for a comparison.
  const Case cases[] = {
      {"summary of a list", [&] { return aids.ai_summary(Json::array({paper("A")})); }, "论文信息无效"},
      {"summary of a text", [&] { return aids.ai_summary("A"); }, "论文信息无效"},
      {"summary of nothing", [&] { return aids.ai_summary(nullptr); }, "论文信息无效"},
      {"review of no papers", [&] { return aids.generate_literature_review(Json::array(), "方法"); },
       "请先选择至少一篇论文"},
      {"review of an object", [&] { return aids.generate_literature_review(paper("A")); }, "请先选择至少一篇论文"},
      {"comparison of one paper", [&] { return aids.compare_papers(papers(1)); }, "请先在研究篮中选择至少两篇论文"},
      {"comparison of an object", [&] { return aids.compare_papers(paper("A")); }, "请先在研究篮中选择至少两篇论文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), (Json{{"ok", false}, {"message", c.message}}));
  }
  // Checked after the loop, so one wait or request from any of the seven cases is enough to fail.
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(service.requests_beyond_health(), 0u);
}

TEST_F(PaperAidsTest, SummaryCarriesTheServicesDataAndMeta) {
  // The scripted data and meta must come back untouched in the answer, while the closing message
  // is the service class's own and not part of the script.
  service.answer_data(SUMMARY_PATH, Json{{"summary", "**要点**"}, {"key_points", {"一"}}}, Json{{"model", "offline"}});
  Json answer = aids.ai_summary(paper("Graph Search", "10.1000/x"));
  EXPECT_EQ(answer, (Json{{"ok", true},
                          {"data", Json{{"summary", "**要点**"}, {"key_points", {"一"}}}},
                          {"meta", Json{{"model", "offline"}}},
                          {"message", "摘要总结已完成"}}));
  Json sent = service.last_body(SUMMARY_PATH);
  EXPECT_EQ(sent["title"], "Graph Search");
  // The paper passed in has no such key, so the language is added on the way out.
  EXPECT_EQ(sent["output_language"], "zh-CN");
  EXPECT_EQ(waits, 1);
}

TEST_F(PaperAidsTest, AServiceFailureAnswersItsMessage) {
  service.answer_failure(SUMMARY_PATH, "模型暂时不可用");
  service.answer_failure(REVIEW_PATH, "模型暂时不可用");
  service.answer_failure(COMPARE_PATH, "模型暂时不可用");
  // The scripted text becomes the page's message word for word, with no `data` or `meta` beside
  // it. Two papers are given below so that the minimum counts do not refuse the call first.
  const Json failed{{"ok", false}, {"message", "模型暂时不可用"}};
  EXPECT_EQ(aids.ai_summary(paper("A")), failed);
  EXPECT_EQ(aids.generate_literature_review(papers(2)), failed);
  EXPECT_EQ(aids.compare_papers(papers(2)), failed);
}

// A service answer without `data` or `meta` still gives the page both, as objects.
TEST_F(PaperAidsTest, MissingDataAndMetaBecomeEmptyObjects) {
  testing::AiAnswer bare;
  // Written as raw text to control the shape exactly: `meta` is absent and `data` is present but a
  // list. Both end as empty objects, so a value of the wrong type is treated like a missing one.
  bare.body = R"({"success": true, "data": ["not", "an object"]})";
  service.answer(REVIEW_PATH, bare);
  Json answer = aids.generate_literature_review(papers(1));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["data"], Json::object());
  EXPECT_EQ(answer["meta"], Json::object());
  EXPECT_EQ(answer["message"], "综述初稿已生成");
}

TEST_F(PaperAidsTest, ReviewSendsTheFirstTwentyPapersUnchangedWithTheFocus) {
  service.answer_data(REVIEW_PATH, Json{{"review", "# 综述"}});
  // Five more than the limit of twenty, so Paper 21 to Paper 25 must be cut off.
  Json given = papers(25);
  // An extra key on one paper shows that a review forwards records as they are, unlike a
  // comparison, which rewrites `fulltext`.
  given[0]["fulltext"] = "kept as given";
  Json answer = aids.generate_literature_review(given, "图搜索方法");
  EXPECT_EQ(answer["data"]["review"], "# 综述");
  EXPECT_EQ(answer["message"], "综述初稿已生成");
  Json sent = service.last_body(REVIEW_PATH);
  ASSERT_EQ(sent["papers"].size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(sent["papers"][i], given[i]);
  EXPECT_EQ(sent["focus"], "图搜索方法");
}

TEST_F(PaperAidsTest, ComparisonSendsTheFirstEightObjects) {
  service.answer_data(COMPARE_PATH, Json{{"summary", "对比"}});
  Json given = papers(10);
  given[2] = "not a paper";  // dropped, and the ninth and tenth are not taken in its place
  Json answer = aids.compare_papers(given, "方法", "哪篇更好？");
  EXPECT_EQ(answer["message"], "论文对比已生成");
  EXPECT_EQ(answer["data"]["summary"], "对比");
  Json sent = service.last_body(COMPARE_PATH);
  // Eight entries are taken first and the text at index 2 is dropped afterwards, leaving 8 - 1 =
  // 7. Later papers move up by one: Paper 4 sits at index 2 and Paper 8 at index 6.
  ASSERT_EQ(sent["papers"].size(), 7u);
  EXPECT_EQ(sent["papers"][1]["title"], "Paper 2");
  EXPECT_EQ(sent["papers"][2]["title"], "Paper 4");
  EXPECT_EQ(sent["papers"][6]["title"], "Paper 8");
  // A paper without a full text is sent with an empty one.
  EXPECT_EQ(sent["papers"][0]["fulltext"], "");
  EXPECT_EQ(sent["focus"], "方法");
  EXPECT_EQ(sent["question"], "哪篇更好？");
}

TEST_F(PaperAidsTest, ComparedPapersCarryAnIdAndABoundedFullText) {
  service.answer_data(COMPARE_PATH, Json{{"summary", "对比"}});
  Json by_doi = paper("Graph Search", "10.1000/ABC");
  // One byte per character here, so this text alone could not tell a cut by characters from a cut
  // by bytes; the next paper does.
  by_doi["fulltext"] = std::string(60000, 'x');
  Json own_id = paper("Own");
  own_id["paper_id"] = "favorite-7";
  // Built in a loop because the character takes three bytes in UTF-8 and std::string's fill
  // constructor repeats a single char. The result is 60000 characters in 180000 bytes.
  own_id["fulltext"] = [] {
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "论";
    return text;
  }();
  Json untitled = paper("");
  untitled["fulltext"] = nullptr;
  Json by_title = paper("Deep-Learning: A Review!");
  by_title["fulltext"] = "短文";

  Json given = Json::array({by_doi, own_id, untitled, by_title});
  aids.compare_papers(given);
  Json sent = service.last_body(COMPARE_PATH)["papers"];
  ASSERT_EQ(sent.size(), 4u);
  // The id comes from the first source that is present: the paper's own id, then the DOI in lower
  // case, then the title in lower case without spaces and punctuation, then the position. The
  // second paper has a title too, yet keeps "favorite-7".
  EXPECT_EQ(sent[0]["paper_id"], "doi:10.1000/abc");
  EXPECT_EQ(sent[1]["paper_id"], "favorite-7");
  // A paper without DOI or title is named by its position among those sent.
  EXPECT_EQ(sent[2]["paper_id"], "paper-3");
  EXPECT_EQ(sent[3]["paper_id"], "title:deeplearningareview");

  // Cut counts characters: 50000 of the Chinese text, not 50000 bytes.
  EXPECT_EQ(text::length(sent[0]["fulltext"].get<std::string>()), 50000u);
  EXPECT_EQ(text::length(sent[1]["fulltext"].get<std::string>()), 50000u);
  // 50000 characters of three bytes each.
  EXPECT_EQ(sent[1]["fulltext"].get<std::string>().size(), 150000u);
  EXPECT_EQ(sent[2]["fulltext"], "");
  EXPECT_EQ(sent[3]["fulltext"], "短文");
  // The page's own records are not changed.
  EXPECT_FALSE(given[0].contains("paper_id"));
  EXPECT_EQ(given[1]["fulltext"].get<std::string>().size(), 180000u);
}

}  // namespace
}  // namespace mirandel::api
