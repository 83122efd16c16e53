// A question's context over a small fixture course: which block answers a Chinese or mixed
// question first, what the ranking weighs, which short blocks are taken; and the parts that
// need no course: selectable sources, citations, the public form of sources, the earlier
// turns sent along. Gathering, budget and scopes are exercised through CourseMaterial
// (course_material_test.cpp).
#include "ai/chat_context.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace mirandel::ai {
namespace {

std::vector<std::string> ids_of(const Json& sources, const char* key) {
  std::vector<std::string> out;
  for (const Json& s : sources) out.push_back(s.value(key, ""));
  return out;
}

ChatCandidate candidate(const std::string& key, const std::string& body, const std::string& type = "note",
                        const std::string& title = "t", const std::string& location = "课程笔记") {
  ChatCandidate c;
  c.source_key = key;
  c.type = type;
  c.title = title;
  c.location = location;
  c.text = std::make_shared<const std::string>(body);
  c.folded_title = std::make_shared<const FoldedText>(title);
  c.folded_text = std::make_shared<const FoldedText>(body);
  return c;
}

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A biology and machine-learning course as the gathering gives it: files first (a cell-biology
// PDF whose pages say much about cells and once mention photosynthesis, a help file), then a
// paper abstract, then notes, some of them near misses of the questions asked below.
ChatCandidates fixture_course() {
  ChatCandidates course;
  auto& c = course.candidates;
  c.push_back(candidate("file:bio:0",
                        repeat("细胞是生命活动的基本单位。细胞膜由磷脂双分子层构成，它的作用是控制物质进出细胞，"
                               "主动运输需要能量。细胞核储存遗传信息。",
                               8),
                        "file", "细胞生物学.pdf", "第 1 页"));
  c.push_back(candidate("file:bio:1",
                        repeat("线粒体是有氧呼吸的主要场所，为细胞的各项生命活动提供能量。", 6) +
                            "植物细胞还含有叶绿体，可以进行光合作用。" +
                            repeat("液泡调节细胞内的环境，使细胞保持坚挺。", 6),
                        "file", "细胞生物学.pdf", "第 2 页"));
  c.push_back(candidate("file:gpg:0",
                        repeat("签名时会检查密钥的有效期和吊销状态，过期的密钥不能用来签名。", 3) +
                            "信任度为“绝对”的密钥被视为可绝对信任的，通常只有你自己的密钥才是可绝对信任的。" +
                            repeat("导入他人的公钥后，应当核对指纹再决定信任度。", 3),
                        "file", "密钥管理帮助.txt", "正文"));
  c.push_back(candidate("paper:rnn",
                        "Recurrent neural networks (RNNs) are hard to train on long sequences. We analyse why "
                        "gradients shrink over time steps and propose a gated cell.",
                        "paper", "On training recurrent networks", "摘要"));
  c.push_back(
      candidate("note:gd", "梯度下降沿损失函数梯度的反方向更新参数，学习率决定每一步的步长。", "note", "梯度下降"));
  c.push_back(candidate("note:rnn",
                        "RNN 的梯度消失：误差反向传播经过许多时间步后梯度指数级变小，早期的输入几乎不再影响参数。",
                        "note", "循环神经网络"));
  c.push_back(candidate("note:lstm", "LSTM 用输入门、遗忘门和输出门保留长期记忆，从而缓解梯度消失。", "note", "LSTM"));
  c.push_back(candidate("note:cnn", "卷积神经网络用卷积核提取图像的局部特征，权值共享使它特别适合处理图像。", "note",
                        "卷积神经网络"));
  c.push_back(candidate("note:overfit", "模型在训练集上表现很好、在新数据上表现很差，就是过拟合；正则化可以缓解。",
                        "note", "过拟合"));
  c.push_back(candidate("note:photo", "叶绿体是光合作用的场所。光合作用需要光、水和二氧化碳，产生葡萄糖和氧气。",
                        "note", "光合作用"));
  return course;
}

TEST(ChatRanking, ChineseQuestionWithoutSpacesSendsTheNoteThatAnswersIt) {
  ChatCandidates course = fixture_course();
  // Counting the question as one whole term finds it nowhere: every block would keep its place.
  std::vector<FoldedText> whole_terms;
  for (const std::string& term : chat_query_terms("光合作用需要什么？")) whole_terms.emplace_back(term);
  for (const ChatCandidate& c : course.candidates) EXPECT_EQ(term_count_score(c, whole_terms), 0) << c.source_key;

  ChatContext context = build_chat_context(course, "光合作用需要什么？", "course");
  ASSERT_FALSE(context.sources.empty());
  EXPECT_EQ(context.sources[0]["source_key"], "note:photo");
  EXPECT_EQ(context.text.rfind("[S1] 类型：note；标题：光合作用；位置：课程笔记\n叶绿体是光合作用的场所。", 0), 0u);
  EXPECT_EQ(context.stats["matched"], true);
}

TEST(ChatRanking, TheBlockHoldingTheAnswerComesFirst) {
  struct Case {
    const char* question;
    const char* first;
  };
  const Case cases[] = {
      {"光合作用需要什么？", "note:photo"},
      {"可绝对信任的密钥通常是哪些？", "file:gpg:0"},
      {"RNN 的梯度消失是怎么回事", "note:rnn"},
      {"LSTM 怎样缓解梯度消失", "note:lstm"},
      {"卷积神经网络为什么适合处理图像", "note:cnn"},
      {"什么是过拟合", "note:overfit"},
      {"梯度下降的学习率", "note:gd"},
      {"线粒体有什么功能", "file:bio:1"},
      {"why do RNN gradients shrink", "paper:rnn"},
  };
  for (const Case& c : cases) {
    ChatContext context = build_chat_context(fixture_course(), c.question, "course");
    ASSERT_FALSE(context.sources.empty()) << c.question;
    EXPECT_EQ(context.sources[0]["source_key"], c.first) << c.question;
  }
}

TEST(ChatRanking, RarePiecesAndTitleHitsWeighMoreAndRepeatsLess) {
  auto order = [](const std::vector<ChatCandidate>& candidates, const std::string& question) {
    std::vector<double> scores = relevance_scores(candidates, question);
    std::vector<std::string> keys;
    for (size_t i = 0; i < candidates.size(); ++i) keys.push_back(candidates[i].source_key);
    std::vector<size_t> by_score(candidates.size());
    for (size_t i = 0; i < by_score.size(); ++i) by_score[i] = i;
    std::stable_sort(by_score.begin(), by_score.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    std::vector<std::string> out;
    for (size_t i : by_score) out.push_back(scores[i] > 0 ? keys[i] : "-");
    return out;
  };
  // "细胞" is in every block, "叶绿" in one: one rare piece outweighs a common one said twice.
  std::vector<ChatCandidate> rarity = {candidate("a", "细胞，细胞。"), candidate("b", "细胞含有叶绿体。"),
                                       candidate("c", "细胞膜。"), candidate("d", "细胞核。")};
  EXPECT_EQ(order(rarity, "细胞 叶绿"), (std::vector<std::string>{"b", "a", "c", "d"}));
  // The same text under a title that names the term comes first.
  std::vector<ChatCandidate> titled = {candidate("plain", "密钥的指纹。"),
                                       candidate("titled", "密钥的指纹。", "note", "密钥"),
                                       candidate("none", "别的内容。")};
  EXPECT_EQ(order(titled, "密钥"), (std::vector<std::string>{"titled", "plain", "-"}));
  // Saying one term many times does not beat holding two of the question's terms.
  std::vector<ChatCandidate> repeats = {candidate("many", repeat("梯度", 10) + "。"), candidate("both", "梯度与动量。"),
                                        candidate("other", "别的。"), candidate("more", "其他。")};
  EXPECT_EQ(order(repeats, "梯度 动量"), (std::vector<std::string>{"both", "many", "-", "-"}));
  // No term, no score.
  EXPECT_EQ(relevance_scores(repeats, "？ 什么"), std::vector<double>(4, 0.0));
}

TEST(ChatRanking, PlainCountAddsTitleBonusAndCountsWithoutOverlap) {
  ChatCandidate c = candidate("k", "rnn rnn 循环循环循环", "note", "RNN 笔记");
  struct Case {
    std::vector<std::string> terms;
    long long score;
  };
  const Case cases[] = {
      {{"rnn"}, 2 + 1 + 2},  // twice in the text, once in the title, 2 for the title
      {{"循环循环"}, 1},     // non-overlapping
      {{"rnn", "循环"}, 5 + 3},
      {{"lstm"}, 0},
  };
  for (const Case& k : cases) {
    std::vector<FoldedText> terms(k.terms.begin(), k.terms.end());
    EXPECT_EQ(term_count_score(c, terms), k.score) << k.terms[0];
  }
}

TEST(ChatRanking, ShortBlocksAreTakenOnlyWhileTheyMatch) {
  ChatCandidates gathered;
  gathered.candidates.push_back(candidate("long", repeat("长文", 100)));
  for (int i = 0; i < 3; ++i) gathered.candidates.push_back(candidate("rnn" + std::to_string(i), "rnn 短"));
  gathered.candidates.push_back(candidate("other", "无关的短笔记"));
  gathered.candidates.push_back(candidate("rnn-late", "rnn 短"));
  for (int i = 0; i < 20; ++i) gathered.candidates.push_back(candidate("n" + std::to_string(i), "rnn"));

  // Matching short blocks go first and are all taken, up to the block limit.
  ChatContext context = build_chat_context(gathered, "rnn", "course");
  EXPECT_EQ(context.stats["used_sources"], 16);
  // Without matches, the first block is taken and the walk stops at the next short one.
  context = build_chat_context(gathered, "光合作用", "course");
  EXPECT_EQ(context.stats["used_sources"], 1);
  EXPECT_EQ(context.stats["matched"], false);
  // After the matching blocks an unmatched long block is taken, an unmatched short one ends the walk.
  gathered.candidates.resize(6);
  context = build_chat_context(gathered, "rnn", "course");
  std::vector<std::string> keys = ids_of(context.sources, "source_key");
  EXPECT_EQ(keys, (std::vector<std::string>{"rnn0", "rnn1", "rnn2", "rnn-late", "long"}));
}

TEST(ChatCitations, NamesEachCitedSourceOnceInFirstCitedOrder) {
  Json sources = Json::array();
  for (int i = 1; i <= 7; ++i) sources.push_back(Json{{"id", "S" + std::to_string(i)}, {"title", "t"}});
  EXPECT_EQ(ids_of(chat_citations("见 [S2]，又见 [S2] 和 [S7] 及 [S02] [S] [S3", sources), "id"),
            (std::vector<std::string>{"S2", "S7"}));
  sources.erase(sources.begin() + 6);  // six sources: S7 names nothing
  EXPECT_EQ(ids_of(chat_citations("[S2] [S2] [S7]", sources), "id"), std::vector<std::string>{"S2"});
}

TEST(ChatSources, SelectableSourcesNameEachKeyOnceAndStopAtEighty) {
  ChatCandidates gathered;
  gathered.candidates = {candidate("note:a", std::string(900, 'x')), candidate("", "no key"),
                         candidate("note:a", "again"), candidate("note:b", "b")};
  for (int i = 0; i < 100; ++i) gathered.candidates.push_back(candidate("note:n" + std::to_string(i), "n"));
  for (int i = 0; i < 25; ++i) gathered.skipped.push_back("文件：" + std::to_string(i));

  Json sources = selectable_chat_sources(gathered);
  ASSERT_EQ(sources.size(), 80u);
  EXPECT_EQ(ids_of(sources, "source_key")[0], "note:a");
  EXPECT_EQ(ids_of(sources, "source_key")[1], "note:b");
  EXPECT_EQ(sources[1]["id"], "S2");
  EXPECT_EQ(sources[0]["excerpt"], std::string(800, 'x'));
  EXPECT_FALSE(sources[0].contains("text"));
  Json skipped = skipped_sources_shown(gathered);
  ASSERT_EQ(skipped.size(), 20u);
  EXPECT_EQ(skipped[19], "文件：19");
}

TEST(ChatSources, PublicSourcesKeepOnlyWhatMayLeaveTheProgram) {
  Json sources =
      Json::array({Json{{"id", "S1"}, {"source_key", nullptr}, {"type", "file"}, {"text", "全文"}}, "not an object"});
  EXPECT_EQ(
      public_chat_sources(sources),
      (Json::array({Json{
          {"id", "S1"}, {"source_key", ""}, {"type", "file"}, {"title", ""}, {"location", ""}, {"excerpt", ""}}})));
  EXPECT_EQ(public_chat_sources(nullptr), Json::array());
}

TEST(ChatHistory, KeepsUserAndAssistantTurnsWithTextOfTheLastTwelve) {
  struct Case {
    std::string name;
    Json history;
    Json sent;
  };
  const Case cases[] = {
      {"not a list", Json::object(), Json::array()},
      {"text wins over content, blank text falls back",
       Json::array({Json{{"role", "user"}, {"text", " 问 "}, {"content", "旧"}},
                    Json{{"role", "assistant"}, {"text", ""}, {"content", "答"}}}),
       Json::array({Json{{"role", "user"}, {"content", "问"}}, Json{{"role", "assistant"}, {"content", "答"}}})},
      {"other roles, blank turns and non-objects dropped",
       Json::array({Json{{"role", "system"}, {"text", "s"}}, Json{{"role", "user"}, {"text", " "}}, "x",
                    Json{{"role", 1}, {"text", "n"}}, Json{{"role", "user"}}}),
       Json::array()},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_history(c.history), c.sent) << c.name;

  // The last twelve entries are read, dropped ones included: eleven turns remain.
  Json long_history = Json::array();
  for (int i = 0; i < 20; ++i) long_history.push_back(Json{{"role", "user"}, {"text", std::to_string(i)}});
  long_history[10] = Json{{"role", "system"}, {"text", "s"}};
  long_history[19]["text"] = std::string(7000, 'h');
  Json sent = chat_history(long_history);
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[0]["content"], "8");
  EXPECT_EQ(text::length(sent[10]["content"].get<std::string>()), 6000u);
}

}  // namespace
}  // namespace mirandel::ai
