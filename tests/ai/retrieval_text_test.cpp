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
