// Without a model every path answers from the offline rules, honestly marked.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "sample_requests.h"
#include "service_harness.h"

namespace mirandel::backend_service::testing {
namespace {

TEST(OfflineAnswers, EveryPathAnswersTheKeysItsCallersReadMarkedOffline) {
  ServiceHarness harness;
  for (const auto& c : path_cases()) {
    SCOPED_TRACE(c.path);
    Answer answer = harness.post(c.path, c.request);
    // A failed ASSERT leaves the whole test, so the paths after the first broken one are not
    // tried; a missing key below is only noted and the loop goes on.
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.json["success"], true);
    ASSERT_TRUE(answer.json["data"].is_object());
    ASSERT_TRUE(answer.json["meta"].is_object());
    for (const auto& key : c.data_keys) EXPECT_TRUE(answer.json["data"].contains(key)) << key << " in " << answer.body;
    EXPECT_EQ(answer.json["data"]["ai_used"], false);
    EXPECT_EQ(answer.json["data"]["fallback"], true);
    EXPECT_EQ(answer.json["meta"]["mode"], "offline");
  }
}

TEST(OfflineAnswers, SameRequestGivesTheSameAnswer) {
  ServiceHarness harness;
  for (const auto& c : path_cases()) {
    SCOPED_TRACE(c.path);
    Answer first = harness.post(c.path, c.request);
    Answer second = harness.post(c.path, c.request);
    // The chat sample sends no request_id, so the service makes a new one for each call and the
    // two answers differ there. The flashcard sample sends its own "r1", so that answer is
    // compared whole.
    if (c.path == "/api/v1/chat") first.json["meta"].erase("request_id"), second.json["meta"].erase("request_id");
    EXPECT_EQ(first.json, second.json);
  }
}

TEST(OfflineAnswers, ChatQuotesTheMatchingBlocksAndCitesOnlyThose) {
  ServiceHarness harness;
  Answer answer = harness.post("/api/v1/chat", {{"course_name", "机器学习"},
                                                {"message", "什么是梯度下降？"},
                                                {"course_context", sample_context()},
                                                {"request_id", "req-7"}});
  std::string text = answer.json["data"]["answer"].get<std::string>();
  EXPECT_NE(text.find("梯度下降是一种迭代优化算法"), std::string::npos) << text;
  EXPECT_NE(text.find("[S1]"), std::string::npos);
  EXPECT_EQ(answer.json["meta"]["request_id"], "req-7");
  // Every citation names a block of the context.
  std::regex citation(R"(\[S(\d+)\])");
  // Group 1 of the match is the number inside the brackets. sample_context() holds just the blocks
  // S1 and S2, so any other number would be a citation of nothing.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), citation); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE((*it)[1] == "1" || (*it)[1] == "2") << text;
  }
}

TEST(OfflineAnswers, ChatFindsChineseQuestionsAndQuotesEachSentenceOnce) {
  // This sentence stands in both S2 and S3 of the context below. An answer may quote it once, and
  // the credit goes to S2, the earlier block.
  const std::string trusted = "信任度为“绝对”的密钥被视为可绝对信任的，通常只有你自己的密钥才是可绝对信任的。";
  const std::string context =
      "[S1] 类型：file；标题：细胞生物学.pdf；位置：第 1 页\n"
      "细胞膜由磷脂双分子层构成。它的作用是控制物质进出细胞。主动运输需要能量。\n\n"
      "[S2] 类型：file；标题：密钥管理帮助.txt；位置：正文\n"
      "签名时会检查密钥的有效期。" +
      trusted +
      "导入他人的公钥后应当核对指纹。\n\n"
      "[S3] 类型：file；标题：密钥管理帮助.txt；位置：正文 · 片段 2\n" +
      trusted +
      "\n\n"
      "[S4] 类型：note；标题：光合作用；位置：课程笔记\n"
      "叶绿体是光合作用的场所。光合作用需要光、水和二氧化碳。\n\n"
      "[S5] 类型：note；标题：RNN；位置：课程笔记\n"
      "RNN 的梯度消失让早期输入几乎不再影响参数。梯度下降按学习率更新参数。";
  struct Case {
    std::string question;
    std::string first_quote;
  };
  // Each expected quote is a full sentence followed by a space and the id of its block. The first
  // two questions share only part of their wording with the sentence, so matching cannot rely on
  // finding the whole question in the text.
  const Case cases[] = {
      {"可绝对信任的密钥通常是哪些？", trusted + " [S2]"},
      {"光合作用需要什么？", "光合作用需要光、水和二氧化碳。 [S4]"},
      {"RNN 的梯度消失是怎么回事", "RNN 的梯度消失让早期输入几乎不再影响参数。 [S5]"},
  };
  ServiceHarness harness;
  for (const Case& c : cases) {
    Answer answer = harness.post("/api/v1/chat", {{"message", c.question}, {"course_context", context}});
    std::string text = answer.json["data"]["answer"].get<std::string>();
    // These words mean "not found": every question here has a matching block, so the answer must
    // not claim otherwise.
    EXPECT_EQ(text.find("没有找到"), std::string::npos) << text;
    // The quotes are in the order of the context: the best one is among them.
    EXPECT_NE(text.find("\n> " + c.first_quote + "\n"), std::string::npos) << c.question << "\n" << text;
    size_t quoted = 0;
    // Restarting one byte past each hit finds every copy, and npos ends the count.
    for (size_t at = text.find(trusted); at != std::string::npos; at = text.find(trusted, at + 1)) ++quoted;
    // At most one, not exactly one: the questions about photosynthesis and RNN need not quote this
    // sentence at all.
    EXPECT_LE(quoted, 1u) << text;
  }
  Answer answer = harness.post("/api/v1/chat", {{"message", cases[0].question}, {"course_context", context}});
  // S3 holds nothing but the repeated sentence, so once S2 is credited with it, S3 must not appear
  // in the answer.
  EXPECT_EQ(answer.json["data"]["cited_ids"][0], "S2");
  EXPECT_EQ(answer.json["data"]["answer"].get<std::string>().find("[S3]"), std::string::npos);
}

TEST(OfflineAnswers, ChatWithoutMaterialSaysSoAndCitesNothing) {
  ServiceHarness harness;
  Answer answer = harness.post("/api/v1/chat", {{"message", "什么是梯度下降？"}, {"course_context", ""}});
  std::string text = answer.json["data"]["answer"].get<std::string>();
  EXPECT_NE(text.find("还没有可用于回答的资料"), std::string::npos) << text;
  // Looking for the bare "[S" catches a citation with any number.
  EXPECT_EQ(text.find("[S"), std::string::npos);
  // The request carries no request_id, so the service supplies one of 32 characters.
  EXPECT_EQ(answer.json["meta"]["request_id"].get<std::string>().size(), 32u);
}

TEST(OfflineAnswers, QueryExpansionAddsTheOtherLanguage) {
  ServiceHarness harness;
  struct Case {
    std::string query;
    std::string expect_zh;
    std::string expect_en;
  };
  // One query is Chinese and one English. Each must yield a keyword in both languages, so "machine
  // learning survey" has to bring in "机器学习" while staying whole among the English keywords.
  for (const auto& c : std::vector<Case>{{"深度学习 蛋白质", "深度学习", "deep learning"},
                                         {"machine learning survey", "机器学习", "machine learning survey"}}) {
    SCOPED_TRACE(c.query);
    Json data = harness.post("/api/v1/papers/expand-query", {{"query", c.query}, {"max_queries", 9}}).json["data"];
    EXPECT_EQ(data["queries"][0], c.query);
    // The request asks for 9 queries, yet no more than 5 may come back. The user's own query stays
    // first among them.
    EXPECT_LE(data["queries"].size(), 5u);
    EXPECT_NE(std::find(data["keywords_zh"].begin(), data["keywords_zh"].end(), Json(c.expect_zh)),
              data["keywords_zh"].end())
        << data.dump();
    EXPECT_NE(std::find(data["keywords_en"].begin(), data["keywords_en"].end(), Json(c.expect_en)),
              data["keywords_en"].end())
        << data.dump();
  }
}

TEST(OfflineAnswers, FlashcardDraftsComeFromSentencesAndNameTheirSource) {
  ServiceHarness harness;
  // The samples are picked by position: 3 is the flashcard request. Changing the order in
  // path_cases() would silently run this test on another path.
  const PathCase c = path_cases()[3];
  Json cards = harness.post(c.path, c.request).json["data"]["cards"];
  ASSERT_FALSE(cards.empty());
  for (const auto& card : cards) {
    EXPECT_FALSE(card["front"].get<std::string>().empty());
    EXPECT_FALSE(card["back"].get<std::string>().empty());
    EXPECT_EQ(card["source_id"], "S1");
  }
  // The first sentence of the source, "梯度下降是一种迭代优化算法。", is a definition, and its subject becomes
  // the question on the front.
  EXPECT_EQ(cards[0]["front"], "什么是梯度下降？");
}

TEST(OfflineAnswers, FilesGoToTheMatchingFolderAndEmptyOnesStayUnsorted) {
  ServiceHarness harness;
  // Sample 6 offers a single folder, "梯度下降". The text of f1 names it; f2 has empty content and
  // goes to "待分类", which is not among the folders sent.
  const PathCase c = path_cases()[6];
  Json assignments = harness.post(c.path, c.request).json["data"]["assignments"];
  EXPECT_EQ(assignments["f1"], "梯度下降");
  EXPECT_EQ(assignments["f2"], "待分类");
}

TEST(OfflineAnswers, DetailedMapFollowsTheHeadingsOfEachSource) {
  ServiceHarness harness;
  // Sample 5 has two sources, and the first one's text holds "# 梯度下降" with "## 学习率" below it.
  const PathCase c = path_cases()[5];
  Json root = harness.post(c.path, c.request).json["data"]["root"];
  EXPECT_EQ(root["title"], "机器学习");
  // The size is asserted first because the lines below index into the children.
  ASSERT_EQ(root["children"].size(), 2u);
  // The levels are root, source, first heading, second heading: "学习率" sits under "梯度下降" because
  // its heading is one level deeper.
  EXPECT_EQ(root["children"][0]["children"][0]["title"], "梯度下降");
  EXPECT_EQ(root["children"][0]["children"][0]["children"][0]["title"], "学习率");
}

TEST(OfflineAnswers, DocumentPlanMakesOneCoursePerChapterWithoutWebSearch) {
  ServiceHarness harness;
  // The text of sample 10 has two chapter lines, such as "第一章 线性回归". The course name is the line
  // without its chapter number.
  const PathCase c = path_cases()[10];
  Answer answer = harness.post(c.path, c.request);
  Json courses = answer.json["data"]["courses"];
  ASSERT_EQ(courses.size(), 2u);
  EXPECT_EQ(courses[0]["name"], "线性回归");
  EXPECT_EQ(courses[1]["name"], "梯度下降");
  EXPECT_FALSE(courses[0]["note"]["body"].get<std::string>().empty());
  // The sample sets enable_web_search to true, so this shows that the offline answer reports no
  // search even when one was asked for.
  EXPECT_EQ(answer.json["meta"]["web_searched"], false);
}

TEST(OfflineAnswers, ChatStreamSendsDeltaEventsThatMakeTheAnswerThenDone) {
  ServiceHarness harness;
  Json request = {{"message", "什么是梯度下降？"}, {"course_context", sample_context()}};
  // Offline answers repeat exactly for the same request, so the plain chat answer can serve as the
  // expected text of the stream.
  std::string whole = harness.post("/api/v1/chat", request).json["data"]["answer"];
  auto result = harness.client().Post("/api/v1/chat/stream", {{"Accept", "text/event-stream"}}, dump_compact(request),
                                      "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/event-stream");
  std::string joined;
  std::vector<std::string> lines;
  std::string body = result->body;
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find('\n', start);
    // Without a final newline, end is npos and substr takes the rest of the body; the next line
    // then moves start to the end and stops the loop.
    lines.push_back(body.substr(start, end - start));
    start = end == std::string::npos ? body.size() : end + 1;
  }
  ASSERT_GE(lines.size(), 4u);
  std::vector<std::string> data_lines;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // prefix is 6 characters long, which is what substr(6) removes below.
    ASSERT_EQ(line.rfind("data: ", 0), 0u) << line;
    data_lines.push_back(line.substr(6));
  }
  ASSERT_EQ(data_lines.back(), "[DONE]");
  // The end mark is not JSON and must be gone before the payloads are parsed.
  data_lines.pop_back();
  // More than one payload shows that the answer was really sent in pieces.
  ASSERT_GT(data_lines.size(), 1u);
  for (const auto& payload : data_lines) joined += Json::parse(payload)["delta"].get<std::string>();
  EXPECT_EQ(joined, whole);
}

}  // namespace
}  // namespace mirandel::backend_service::testing
