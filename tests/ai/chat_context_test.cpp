// The parts of a question's context that need no course: selectable sources, citations, the
// public form of sources, and the earlier turns sent along. Ranking and budget are exercised
// through CourseMaterial (course_material_test.cpp).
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

ChatCandidate candidate(const std::string& key, const std::string& body) {
  ChatCandidate c;
  c.source_key = key;
  c.type = "note";
  c.title = "t";
  c.location = "课程笔记";
  c.text = std::make_shared<const std::string>(body);
  return c;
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
