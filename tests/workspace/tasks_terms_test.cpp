// Study tasks and glossary terms.
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

// The helpers fill in the fixture's project and course ids and return the new entry's id. Tests
// that need a wrong project id call the store directly instead.
struct TasksTermsTest : CourseFixture {
  std::string add_task(const std::string& title, const Json& due = "") {
    return store.add_task(project_id, course_id, Json(title), due);
  }
  std::string add_term(const std::string& term, const std::string& definition = "释义") {
    return store.add_term(project_id, course_id, Json(term), Json(definition));
  }
};

}  // namespace

TEST_F(TasksTermsTest, AddingATask) {
  // The doubled inner space and the outer spaces show that a title is trimmed and its whitespace
  // runs collapsed, while the date is trimmed before it is stored.
  std::string id = add_task("  复习  第一章 ", " 2025-03-01 ");
  Json t = course()["tasks"][0];
  EXPECT_EQ(t["id"], id);
  std::vector<std::string> keys;
  for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
  // Comparing a vector pins the order of the keys as well as their names, so adding, removing or
  // moving a field in the stored task fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "due_date", "done", "created_at", "updated_at"}));
  EXPECT_EQ(t["title"], "复习 第一章");
  EXPECT_EQ(t["due_date"], "2025-03-01");
  EXPECT_EQ(t["done"], false);
  EXPECT_EQ(course()["updated_at"], t["created_at"]);
}

TEST_F(TasksTermsTest, DueDatesAreCheckedOnlyForLength) {
  struct Case {
    // An empty message marks a row that must be accepted; only then is the stored value compared.
    // Length is measured after whitespace is cleaned up: " 2025  3 1 " shrinks to 8 characters and
    // passes, while "2025-03-011" has 11, one more than a full YYYY-MM-DD, and is refused.
    Json given;
    std::string stored, message;
  };
  const Case cases[] = {
      {"2025-3-1", "2025-3-1", ""},
      {"", "", ""},
      {nullptr, "", ""},
      {" 2025  3 1 ", "2025 3 1", ""},
      {"下周五", "下周五", ""},
      {"2025-03-01 10:00", "", "日期格式不正确，请使用 YYYY-MM-DD"},
      {"2025-03-011", "", "日期格式不正确，请使用 YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.dump());
    std::string message = error_of([&] { store.add_task(project_id, course_id, Json("t"), c.given); });
    EXPECT_EQ(message, c.message);
    if (message.empty()) {
      // Accepted rows pile up in the same course, so the newest task is read from the end of the
      // list. They all share the title "t", which tasks may repeat.
      EXPECT_EQ(course()["tasks"].back()["due_date"], c.stored);
    }
  }
}

TEST_F(TasksTermsTest, TaskErrorsComeBeforeLookups) {
  // The project id is wrong in each add call here, so getting a title or date message proves that
  // the input was checked before the project was looked up.
  EXPECT_EQ(error_of([&] { store.add_task("nope", course_id, Json("  ")); }), "请输入任务名称");
  EXPECT_EQ(error_of([&] { store.add_task("nope", course_id, Json(std::string(81, 't'))); }), "名称不能超过 80 个字符");
  EXPECT_EQ(error_of([&] { store.add_task("nope", course_id, Json("t"), Json("2025-03-01T10")); }),
            "日期格式不正确，请使用 YYYY-MM-DD");
  EXPECT_EQ(error_of([&] { store.add_task("nope", course_id, Json("t")); }), "找不到该项目，请刷新后重试");
  // Project and course are valid from here on, leaving the task id as the sole cause of the error.
  EXPECT_EQ(error_of([&] { store.toggle_task(project_id, course_id, "nope"); }), "找不到该任务，请刷新后重试");
  EXPECT_EQ(error_of([&] { store.delete_task(project_id, course_id, "nope"); }), "找不到该任务，请刷新后重试");
}

TEST_F(TasksTermsTest, TogglingFlipsDone) {
  std::string id = add_task("t");
  store.toggle_task(project_id, course_id, id);
  EXPECT_EQ(course()["tasks"][0]["done"], true);
  store.toggle_task(project_id, course_id, id);
  EXPECT_EQ(course()["tasks"][0]["done"], false);
  // A missing or odd value counts by its truth.
  for (const Json& stored : {Json(nullptr), Json(0), Json(""), Json(1), Json("yes")}) {
    // Toggling only ever yields true or false here, so the other values are written straight into
    // the course. Null stands for a missing key and is erased rather than stored.
    edit_course([&](Json& c, Json&) {
      if (stored.is_null())
        c["tasks"][0].erase("done");
      else
        c["tasks"][0]["done"] = stored;
    });
    store.toggle_task(project_id, course_id, id);
    bool was_true = stored == Json(1) || stored == Json("yes");
    // The result must be a real boolean: "yes" counts as true and becomes false, while 0, an empty
    // string or a missing key becomes true.
    EXPECT_EQ(course()["tasks"][0]["done"], !was_true) << stored.dump();
  }
}

TEST_F(TasksTermsTest, DeletingATask) {
  std::string first = add_task("one"), second = add_task("two");
  store.delete_task(project_id, course_id, first);
  // ASSERT stops the test before the index below could read from an empty list.
  ASSERT_EQ(course()["tasks"].size(), 1u);
  EXPECT_EQ(course()["tasks"][0]["id"], second);
}

TEST_F(TasksTermsTest, TermsAreUniqueIgnoringCase) {
  std::string id = add_term(" Entropy ", "  熵：混乱程度的量度 ");
  Json t = course()["glossary"][0];
  EXPECT_EQ(t["id"], id);
  std::vector<std::string> keys;
  for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "term", "definition", "created_at", "updated_at"}));
  EXPECT_EQ(t["term"], "Entropy");
  EXPECT_EQ(t["definition"], "熵：混乱程度的量度");
  struct Case {
    std::string project, term, definition, message;
  };
  // Each of the first four rows mends the fault of the row before, which fixes the order of
  // checks: term, definition, then project. The last row relies on "Entropy" having been added
  // above.
  const Case cases[] = {
      {"nope", " ", "d", "请输入术语名称"},
      {"nope", std::string(81, 'x'), "d", "名称不能超过 80 个字符"},
      {"nope", "x", "  ", "请输入术语释义"},
      {"nope", "x", "d", "找不到该项目，请刷新后重试"},
      {project_id, "ENTROPY", "d", "术语表中已存在该术语"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_of([&] { store.add_term(c.project, course_id, Json(c.term), Json(c.definition)); }), c.message);
  }
}

TEST_F(TasksTermsTest, DeletingATerm) {
  std::string id = add_term("Entropy");
  store.delete_term(project_id, course_id, id);
  EXPECT_TRUE(course()["glossary"].empty());
  // Deleting the same id twice is an error, not a silent success.
  EXPECT_EQ(error_of([&] { store.delete_term(project_id, course_id, id); }), "找不到该术语，请刷新后重试");
  // The lower-case spelling would still clash with a leftover "Entropy", as terms are matched
  // without regard to case.
  add_term("entropy");  // the name is free again
}
