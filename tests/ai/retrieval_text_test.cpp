// The text side of retrieval: which terms a question yields and how a text is cut into chunks.
#include "ai/retrieval_text.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace mirandel::ai {
namespace {

std::vector<size_t> lengths(const std::vector<std::string>& chunks) {
  std::vector<size_t> out;
  for (const auto& c : chunks) out.push_back(text::length(c));
  return out;
}

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(ChatQueryTerms, TakesWholeRunsAndDropsStopWordsSingleLettersAndRepeats) {
  struct Case {
    const char* query;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"什么 是 和 RNN rnn", {"rnn"}},
      {"请解释循环神经网络的原理", {"请解释循环神经网络的原理"}},  // one run without spaces
      {"LSTM与GRU的区别？", {"lstm", "gru", "的区别"}},
      {"a b c x1 _x -y e-mail snake_case", {"x1", "e-mail", "snake_case"}},
      {"为什么 如何 可以 哪些 请问", {}},
      {"ＡＢＣ full-width", {"full-width"}},  // folding keeps full-width letters non-ASCII
      {"㐀㐁之间与䶵", {"㐀㐁之间与䶵"}},     // extension A ideographs join the run
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_query_terms(c.query), c.terms) << c.query;

  std::string many;
  for (int i = 0; i < 30; ++i) many += "term" + std::to_string(i) + " ";
  EXPECT_EQ(chat_query_terms(many).size(), 24u);
}

TEST(RankingTerms, SplitsChineseRunsIntoPiecesAndKeepsAsciiWords) {
  struct Case {
    const char* query;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      // The stop word at the end leaves the run before it.
      {"光合作用需要什么？", {"光合", "合作", "作用", "用需", "需要", "光合作用需要"}},
      {"RNN 的梯度消失", {"rnn", "的梯", "梯度", "度消", "消失", "的梯度消失"}},
      // A stop word inside a run splits it; "为什么" is not read as "为" and "什么".
      {"卷积为什么适合图像", {"卷积", "适合", "合图", "图像", "适合图像"}},
      {"密钥", {"密钥"}},  // a two-character run is its own only piece
      {"光 与 a 什么 为什么", {}},
      {"LSTM、lstm 与 GRU-2", {"lstm", "gru-2"}},
      {"作用作用", {"作用", "用作", "作用作用"}},  // a repeated piece once
  };
  for (const Case& c : cases) EXPECT_EQ(ranking_terms(c.query), c.terms) << c.query;
  EXPECT_EQ(ranking_terms(repeat("甲乙丙丁", 30)).size(), 5u);  // 4 distinct pairs and the run
  std::string long_question;
  for (int i = 0; i < 100; ++i) long_question += "w" + std::to_string(i) + " ";
  EXPECT_EQ(ranking_terms(long_question).size(), MAX_RANKING_TERMS);
}

TEST(RankingTerms, CountsPiecesFromTheIndexAndLongerTermsByScan) {
  FoldedText material("叶绿体是光合作用的场所，光合作用需要光。RNN 与 rnn-2 和 RNNs；哈哈哈");
  struct Case {
    const char* term;
    long long count;
  };
  const Case cases[] = {
      {"光合", 2},          // a piece, from the index
      {"哈哈", 2},          // pieces overlap
      {"场光", 0},          // a pair the text lacks
      {"光合作用", 2},      // a run, by scan
      {"光合作用需要", 1},  // a longer run
      {"需要光合", 0},      // every pair occurs, the run does not
      {"哈哈哈哈", 0},      // longer than the text's run
      {"rnn", 3},           // ASCII words by scan, case folded
      {"rnns", 1},          // only where the longer word stands
  };
  for (const Case& c : cases) EXPECT_EQ(RankingTerm(c.term).frequency_in(material), c.count) << c.term;
  EXPECT_EQ(material.characters, text::length(material.text));
  // Ideographs beyond extension A make no pairs, and break the pair they stand in.
  FoldedText other("ＡＢ𠀀𠀁中");
  EXPECT_EQ(other.characters, 5u);
  EXPECT_TRUE(other.ideograph_pairs.empty());
}

TEST(ChatChunks, PacksParagraphsAndCutsLongOnes) {
  struct Case {
    std::string name;
    std::string text;
    size_t size;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {"two joined, one cut",
       repeat("甲", 1500) + "\n\n" + repeat("乙", 800) + "\n \n" + repeat("丙", 3000),
       2400,
       {2301, 2400, 600}},
      {"blank runs of any white space end paragraphs", "one\n\u3000\n\ntwo\r\n\r\nthree", 5, {3, 3, 5}},
      {"single newlines stay in the paragraph", "a\nb\nc", 2400, {5}},
      {"only white space", " \n\n\t ", 2400, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lengths(chat_chunks(c.text, c.size)), c.lengths) << c.name;
  EXPECT_EQ(chat_chunks("one\n\u3000\n\ntwo", 2400), std::vector<std::string>{"one\ntwo"});
  EXPECT_EQ(chat_chunks("a  b\nc", 2400), std::vector<std::string>{"a b c"});
}

}  // namespace
}  // namespace mirandel::ai
