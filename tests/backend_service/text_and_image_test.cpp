// The offline text rules, the model-answer reader and text recognition of images.
#include <gtest/gtest.h>

#include "backend_service/image_text.h"
#include "backend_service/model_client.h"
#include "backend_service/text_analysis.h"
#include "service_harness.h"
#include "support/temp_dir.h"

namespace mirandel::backend_service::testing {
namespace {

TEST(TextAnalysis, SentencesSplitAtChineseAndEnglishEnds) {
  std::vector<std::string> sentences = split_sentences("第一句。第二句！Third one. Fourth?\n第五句 without end");
  EXPECT_EQ(sentences,
            (std::vector<std::string>{"第一句。", "第二句！", "Third one.", "Fourth?", "第五句 without end"}));
  // A decimal point is not the end of a sentence.
  EXPECT_EQ(split_sentences("版本 3.5 更快。").size(), 1u);
}

TEST(TextAnalysis, QuestionTermsArePiecesOfTheContentOfEachChineseRun) {
  struct Case {
    const char* question;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      // "什么" and "需要" are function words: the run keeps "光合作用".
      {"光合作用需要什么？", {"光合", "合作", "作用", "光合作用"}},
      // Weak characters leave the ends of a part, and the pairs holding one inside it.
      {"什么是梯度下降", {"梯度", "度下", "下降", "梯度下降"}},
      {"可绝对信任的密钥通常是哪些？", {"可绝", "信任", "密钥", "钥通", "通常", "可绝对信任的密钥通常"}},
      {"How do RNN gradients vanish", {"rnn", "gradients", "vanish"}},
      {"的 是 什么", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(question_terms(c.question), c.terms) << c.question;
}

TEST(TextAnalysis, PassageScoresFavourRareTermsAndShortPassages) {
  std::vector<std::string> passages = {"细胞膜控制物质进出细胞。", "叶绿体里的细胞器进行光合作用。",
                                       "细胞核储存遗传信息。", "别的内容。",
                                       "线粒体为细胞提供能量，线粒体有双层膜，线粒体有自己的 dna。"};
  std::vector<double> scores = passage_scores(passages, {"细胞", "光合"});
  EXPECT_GT(scores[1], scores[0]);  // the rare term outweighs a common one said twice
  EXPECT_GT(scores[0], 0);
  EXPECT_EQ(scores[3], 0);
  EXPECT_GT(scores[2], scores[4]);  // the same single hit counts more in a shorter passage
  EXPECT_EQ(passage_scores({}, {"细胞"}), std::vector<double>{});
}

TEST(TextAnalysis, KeyTermsPreferTheWholeRepeatedTerm) {
  std::string text;
  for (int i = 0; i < 5; ++i) text += "梯度下降是一种优化方法。我们用梯度下降训练 neural networks。";
  std::vector<std::string> terms = key_term_texts(text, 3);
  ASSERT_FALSE(terms.empty());
  EXPECT_EQ(terms[0], "梯度下降");
  // Its pieces do not come back as terms of their own.
  EXPECT_EQ(std::find(terms.begin(), terms.end(), "梯度"), terms.end());
  EXPECT_EQ(std::find(terms.begin(), terms.end(), "我们"), terms.end());
}

TEST(TextAnalysis, OutlineHeadingsOfTheUsualNumberings) {
  struct Case {
    std::string line;
    std::string title;
    int level;
  };
  for (const auto& c : std::vector<Case>{{"# 引言", "引言", 1},
                                         {"### 细节", "细节", 3},
                                         {"第三章 线性代数", "线性代数", 1},
                                         {"第2节 矩阵", "矩阵", 2},
                                         {"二、研究方法", "研究方法", 1},
                                         {"（一）样本", "样本", 2},
                                         {"1.2 数据来源", "数据来源", 2},
                                         {"3. Results", "Results", 1}}) {
    SCOPED_TRACE(c.line);
    std::vector<Heading> headings = outline_headings(c.line, 5);
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0].title, c.title);
    EXPECT_EQ(headings[0].level, c.level);
  }
  for (const char* line : {"2023 年的数据显示增长。", "100 个样本参与实验", "这是一段普通的正文，没有编号。"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(outline_headings(line, 5).empty());
  }
}

TEST(ModelReplies, JsonIsFoundInsideFencesAndProse) {
  struct Case {
    std::string reply;
    bool found;
  };
  for (const auto& c : std::vector<Case>{{R"({"a":1})", true},
                                         {"```json\n{\"a\":1}\n```", true},
                                         {"好的，结果如下：{\"a\":1}。希望有帮助", true},
                                         {"{\"a\": {\"b\": [1, {\"c\": 2}]}} trailing }", true},
                                         {"[1,2,3]", false},
                                         {"没有 JSON", false}}) {
    SCOPED_TRACE(c.reply);
    std::optional<Json> value = extract_json_object(c.reply);
    EXPECT_EQ(value.has_value(), c.found);
    if (value) {
      EXPECT_TRUE(value->contains("a"));
    }
  }
}

TEST(ImageText, Base64DecodesStandardTextAndRefusesOthers) {
  EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64("aGVs\nbG8"), "hello");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_FALSE(decode_base64("aGV*bG8="));
  EXPECT_FALSE(decode_base64("aGVsbG8=x"));
}

TEST(ImageText, PrintedChineseAndEnglishAreRecognised) {
  ServiceHarness harness;
  std::string image =
      mirandel::testing::read_text(std::filesystem::path(MIRANDEL_BACKEND_FIXTURES) / "printed_zh_en.png");
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < image.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(image[i]) << 16;
    if (i + 1 < image.size()) n |= static_cast<unsigned char>(image[i + 1]) << 8;
    if (i + 2 < image.size()) n |= static_cast<unsigned char>(image[i + 2]);
    encoded += ALPHABET[(n >> 18) & 63];
    encoded += ALPHABET[(n >> 12) & 63];
    encoded += i + 1 < image.size() ? ALPHABET[(n >> 6) & 63] : '=';
    encoded += i + 2 < image.size() ? ALPHABET[n & 63] : '=';
  }
  Answer answer = harness.post("/api/v1/knowledge/recognize-image", {{"image_base64", encoded}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::string text = answer.json["data"]["text"];
  EXPECT_NE(text.find("学习计划"), std::string::npos) << text;
  EXPECT_NE(text.find("知识导图"), std::string::npos) << text;
  EXPECT_NE(text.find("Study Notes"), std::string::npos) << text;
}

}  // namespace
}  // namespace mirandel::backend_service::testing
