// The chat transcript store: what a saved transcript keeps, per-course entries, and reading
// past a damaged file to its backup without ever making damaged bytes the backup.
#include "ai/chat_transcript_store.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace mirandel::ai {
namespace {

using testing::TempDir;

Json messages_of(size_t count, size_t chars = 1) {
  Json list = Json::array();
  for (size_t i = 0; i < count; ++i) {
    list.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"text", std::to_string(i) + std::string(chars, 'x')}});
  }
  return list;
}

TEST(ChatTranscripts, NormalisingKeepsTurnsWithTextWithinTheLimits) {
  Json mixed =
      Json::array({Json{{"role", " user "}, {"text", "  问题  "}}, Json{{"role", "system"}, {"text", "dropped"}},
                   Json{{"role", "assistant"}, {"text", "   "}}, "not an object",
                   Json{{"role", "assistant"},
                        {"text", "答 [S1]"},
                        {"citations", Json::array({" S1 ", "", nullptr, std::string(100, 'c')})},
                        {"sources", Json::array({Json{{"id", "S1"}}, "x"})}}});
  Json kept = ChatTranscriptStore::normalize_messages(mixed);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (Json{{"role", "user"}, {"text", "问题"}}));
  EXPECT_EQ(kept[1]["citations"], (Json::array({"S1", std::string(80, 'c')})));
  EXPECT_EQ(kept[1]["sources"], Json::array({Json{{"id", "S1"}}}));

  EXPECT_EQ(ChatTranscriptStore::normalize_messages(messages_of(250)).size(), 200u);
  EXPECT_EQ(ChatTranscriptStore::normalize_messages(messages_of(250))[0]["text"], "50x");
  Json one_long = Json::array({Json{{"role", "user"}, {"text", std::string(30000, 'y')}}});
  EXPECT_EQ(ChatTranscriptStore::normalize_messages(one_long)[0]["text"].get<std::string>().size(), 20000u);
  // 40 messages of 20 000 characters: the earliest 30 fill the 600 000 but for 10 characters,
  // which the 31st keeps; the rest are dropped.
  Json total = ChatTranscriptStore::normalize_messages(messages_of(40, 19998));
  ASSERT_EQ(total.size(), 31u);
  EXPECT_EQ(total[30]["text"], "30xxxxxxxx");
  EXPECT_EQ(ChatTranscriptStore::normalize_messages("not a list"), Json::array());
}

// How an answer ended survives a save and a reload; a state the page does not know, or one on a
// question, is dropped rather than stored.
TEST(ChatTranscripts, AnAnswerKeepsOnlyAKnownEndState) {
  struct Case {
    Json message;
    Json status;  // null: no status stored
  };
  const Case cases[] = {
      {Json{{"role", "assistant"}, {"text", "半截回答"}, {"status", "stopped"}}, "stopped"},
      {Json{{"role", "assistant"}, {"text", "对话请求失败"}, {"status", " failed "}}, "failed"},
      {Json{{"role", "assistant"}, {"text", "答"}, {"status", "done"}}, nullptr},
      {Json{{"role", "assistant"}, {"text", "答"}, {"status", Json::array({"stopped"})}}, nullptr},
      {Json{{"role", "assistant"}, {"text", "答"}}, nullptr},
      {Json{{"role", "user"}, {"text", "问"}, {"status", "stopped"}}, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    ChatTranscriptStore(dir / "chat_transcripts.json").save("p", "c", Json::array({c.message}));
    Json kept = ChatTranscriptStore(dir / "chat_transcripts.json").get("p", "c");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].value("status", Json()), c.status);
    EXPECT_EQ(kept[0]["text"], text::trim(c.message["text"].get<std::string>()));
  }
}

TEST(ChatTranscripts, EntriesArePerCourseAndDeletedWithTheirCourseOrProject) {
  TempDir dir;
  ChatTranscriptStore store(dir / "chat_transcripts.json");
  store.save("p1", "c1", messages_of(2));
  store.save(" p1 ", "c2", messages_of(1));
  store.save("p2", "c1", messages_of(3));
  store.save("p1", "c1", messages_of(4));  // replaces, and moves to the end
  EXPECT_EQ(store.get("p1", "c1").size(), 4u);
  EXPECT_EQ(store.get("p1", "c2").size(), 1u);
  EXPECT_EQ(store.get("p9", "c1"), Json::array());
  Json all = store.get_all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["course_id"], "c1");
  EXPECT_EQ(all[0]["project_id"], "p1");  // stored trimmed

  EXPECT_FALSE(store.delete_course("p1", "nothing"));
  EXPECT_TRUE(store.delete_course("p1", "c2"));
  EXPECT_TRUE(store.delete_project(" p1"));
  EXPECT_FALSE(store.delete_project("p1"));
  EXPECT_EQ(store.get_all().size(), 1u);

  store.replace_all(Json::array({Json{{"project_id", " a "}, {"course_id", "b"}, {"messages", messages_of(1)}},
                                 Json{{"project_id", ""}, {"course_id", "b"}}, 5}));
  EXPECT_EQ(store.get("a", "b").size(), 1u);
  EXPECT_EQ(store.get_all().size(), 1u);
  store.clear();
  EXPECT_EQ(store.get_all(), Json::array());
}

// A damaged main file reads as its backup; the next save keeps the damaged bytes aside and
// leaves the good backup in place, so a second fault cannot lose both. A file that parses but
// holds no list of transcripts is as damaged as one that does not parse.
TEST(ChatTranscripts, DamagedFileReadsAsTheBackupWhichAlwaysStaysGood) {
  for (const std::string damaged : {"{ damaged", "{}", "null", "\"text\""}) {
    SCOPED_TRACE(damaged);
    TempDir dir;
    fs::path path = dir / "chat_transcripts.json";
    ChatTranscriptStore store(path);
    store.save("p", "c", messages_of(2));
    store.save("p", "other", messages_of(1));  // the backup now holds the first save
    write_file_atomic(path, damaged);
    EXPECT_EQ(store.get("p", "c").size(), 2u);
    EXPECT_EQ(store.get("p", "other"), Json::array());

    store.save("p", "new", messages_of(1));
    EXPECT_EQ(store.get("p", "c").size(), 2u);
    EXPECT_EQ(store.get("p", "new").size(), 1u);
    std::optional<Json> backup = read_json_file(backup_path_of(path));
    ASSERT_TRUE(backup.has_value() && backup->is_array()) << "the backup holds the damaged file";
    EXPECT_EQ(backup->size(), 1u);
    EXPECT_EQ(read_file(damaged_path_of(path)), std::optional<std::string>(damaged));
  }
}

}  // namespace
}  // namespace mirandel::ai
