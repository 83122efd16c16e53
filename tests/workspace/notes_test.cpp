// Notes and their tags.
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

struct NotesTest : CourseFixture {
  // The body is padded with blanks, so AddingStoresACleanNote can see it trimmed to 正文. The
  // returned id is what note() takes to read the result back.
  std::string add(const std::string& title = "标题", const std::string& note_type = "manual",
                  const Json& source = nullptr) {
    return store.add_note(project_id, course_id, Json(title), Json("  正文  "), note_type, source);
  }
  // Gives a null Json when no note has the id. Indexing that null by key yields another null, so a
  // comparison with a real value fails as an ordinary mismatch.
  Json note(const std::string& id) {
    // Held in a local so that the references in the loop point into a list that lives until the
    // return, where the match is copied out.
    Json list = course()["notes"];
    for (const Json& n : list)
      if (n["id"] == id) return n;
    return nullptr;
  }
};

}  // namespace

TEST_F(NotesTest, AddingStoresACleanNote) {
  Json source = {{"kind", "txt_file"}, {"title", "a"}, {"path", "/x/a.txt"}};
  std::string id = add("  第一   章 ", "txt_import", source);
  Json n = note(id);
  std::vector<std::string> keys;
  for (auto it = n.begin(); it != n.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "type", "title", "body", "source", "tags", "created_at", "updated_at"}));
  EXPECT_EQ(n["type"], "txt_import");
  // Outer blanks go and the inner run of three becomes one, so "  第一   章 " ends as "第一 章".
  EXPECT_EQ(n["title"], "第一 章");
  EXPECT_EQ(n["body"], "正文");
  EXPECT_EQ(n["source"], source);
  EXPECT_EQ(n["tags"], Json::array());
  // One time is expected on all levels: the note's creation time is the course's last change, and
  // that equals the project's.
  EXPECT_EQ(n["created_at"], course()["updated_at"]);
  EXPECT_EQ(course()["updated_at"], project()["updated_at"]);
}

// Neither a wrong type nor a wrong source is an error: an unknown type becomes manual, and a
// source that is not an object becomes null.
TEST_F(NotesTest, NoteTypeAndSourceAreChecked) {
  struct Case {
    std::string given, stored;
  };
  // Types must match as a whole: "summary" is not taken for "ai_summary" and falls back to manual,
  // as empty text does.
  const Case cases[] = {{"manual", "manual"},
                        {"ai_answer", "ai_answer"},
                        {"ai_summary", "ai_summary"},
                        {"txt_import", "txt_import"},
                        {"paper_excerpt", "paper_excerpt"},
                        {"summary", "manual"},
                        {"", "manual"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(note(add("t", c.given, "not an object"))["type"], c.stored);
  }
  EXPECT_TRUE(note(add("t", "manual", Json::array({1})))["source"].is_null());
}

// Each call carries two faults, a bad text and an unknown project. Getting the text's message
// shows that title and body are checked before any record is looked up.
TEST_F(NotesTest, ValidationComesBeforeLookups) {
  struct Case {
    // Kept as Json rather than a string so that a case can pass null, which counts as a blank
    // title.
    Json title, body;
    std::string message;
  };
  const Case cases[] = {
      {" \n ", "body", "请输入笔记标题"},
      {nullptr, "body", "请输入笔记标题"},
      {std::string(81, 'x'), "body", "名称不能超过 80 个字符"},
      {"title", "  \t", "请输入笔记内容"},
  };
  // A real note id leaves the project as the only record that update_note could fail to find.
  std::string id = add();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_of([&] { store.add_note("nope", course_id, c.title, c.body); }), c.message);
    EXPECT_EQ(error_of([&] { store.update_note("nope", course_id, id, c.title, c.body); }), c.message);
  }
  // Exactly 80 characters is still allowed; the case above with 81 is the first length refused.
  EXPECT_EQ(error_of([&] { store.add_note(project_id, course_id, Json(std::string(80, 'x')), Json("b")); }), "");
  EXPECT_EQ(error_of([&] { store.add_note(project_id, "nope", Json("t"), Json("b")); }), "找不到该课程，请刷新后重试");
}

// A tag is trimmed, dropped when blank or null, and cut to 30 characters. Exact repeats then go,
// while Exam and exam both stay, and at most twelve are kept.
TEST_F(NotesTest, TagsAreCleaned) {
  std::string id = add();
  std::string forty(40, 't');
  struct Case {
    std::string name;
    Json given, stored;
  };
  // The limit of twelve counts distinct tags: a, a, b to m is 14 entries and 13 distinct ones, so
  // a to l stay and m goes. The cut counts characters, since 30 bytes would hold only ten Chinese
  // ones.
  const Case cases[] = {
      {"blank, long, repeated, other case", Json::array({"  ", " 重点 ", forty, "重点", "Exam", "exam", nullptr}),
       Json::array({"重点", std::string(30, 't'), "Exam", "exam"})},
      {"fifteen distinct",
       Json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}),
       Json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"})},
      {"twelve after removing repeats",
       Json::array({"a", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"}),
       Json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"})},
      {"cut by characters",
       Json::array({std::string(31, 'x'), "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十多"}),
       Json::array({std::string(30, 'x'), "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"})},
      {"null clears", nullptr, Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call replaces the whole list, so cases can share one note. The null case runs last, when
    // two tags are stored, so its empty result shows real clearing.
    store.update_note_tags(project_id, course_id, id, c.given);
    EXPECT_EQ(note(id)["tags"], c.stored);
  }
  EXPECT_EQ(error_of([&] { store.update_note_tags(project_id, course_id, "nope", Json::array()); }),
            "找不到该笔记，请刷新后重试");
}

// update_note takes just title and body; whatever else was set before it must come through
// unchanged.
TEST_F(NotesTest, UpdatingKeepsTypeSourceAndTags) {
  std::string id = add("t", "ai_answer", Json{{"kind", "chat"}});
  store.update_note_tags(project_id, course_id, id, Json::array({"x"}));
  store.update_note(project_id, course_id, id, Json("新标题"), Json("新正文"));
  Json n = note(id);
  EXPECT_EQ(n["title"], "新标题");
  EXPECT_EQ(n["body"], "新正文");
  EXPECT_EQ(n["type"], "ai_answer");
  EXPECT_EQ(n["source"], (Json{{"kind", "chat"}}));
  EXPECT_EQ(n["tags"], Json::array({"x"}));
  EXPECT_EQ(error_of([&] { store.update_note(project_id, course_id, "nope", Json("t"), Json("b")); }),
            "找不到该笔记，请刷新后重试");
}

TEST_F(NotesTest, DeletingRemovesOnlyThatNote) {
  std::string first = add("one"), second = add("two");
  store.delete_note(project_id, course_id, first);
  // Stops the test here if the count is wrong, because the next line indexes the first element.
  ASSERT_EQ(course()["notes"].size(), 1u);
  EXPECT_EQ(course()["notes"][0]["id"], second);
  // Deleting the same note twice is an error, not a silent success.
  EXPECT_EQ(error_of([&] { store.delete_note(project_id, course_id, first); }), "找不到该笔记，请刷新后重试");
}
