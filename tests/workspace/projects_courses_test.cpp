// Creating, renaming and deleting projects and courses.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/ids.h"
#include "support/temp_dir.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
using workspace::WorkspaceStore;
using workspace::WorkspaceStoreInternals;
namespace fs = std::filesystem;

namespace {

// Catches ValidationError alone: any other exception escapes and fails the test. Empty text means
// that nothing was thrown.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "";
}

// dir must be declared before store, because members are initialised in that order and the store's
// path is built from dir.
struct ProjectsFixture : ::testing::Test {
  TempDir dir;
  WorkspaceStore store{dir / "workspace.json"};

  std::string make_project(const std::string& name) { return store.create_project(Json(name)); }
  std::string make_course(const std::string& project_id, const std::string& name) {
    return store.create_course(project_id, Json(name));
  }
  // The document as the last change wrote it: fields a fresh read adds are not there yet.
  Json written() {
    // The lambda returns the document by value, so the caller holds a copy of its own.
    return store.with_written_document([](const Json& doc) { return doc; });
  }
};

}  // namespace

TEST_F(ProjectsFixture, NewProjectHasExactlyItsFieldsInOrder) {
  std::string id = store.create_project(Json("  My   project "));
  Json doc = written();
  // Refers into the local doc, which has to outlive it.
  const Json& p = doc[0];
  EXPECT_EQ(p["id"], id);
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  // Compared as an ordered list, so an added, missing or moved field fails. written() is needed
  // here, since get_all would also show fields such as purpose and goals that reading fills in.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_at", "updated_at", "courses", "papers",
                                            "research_tasks", "evidence"}));
  EXPECT_EQ(p["name"], "My project");
  EXPECT_TRUE(is_record_id(p["id"].get<std::string>()));
  EXPECT_EQ(p["created_at"], p["updated_at"]);
}

// Names are compared by full case folding, in which ß equals ss: Straße and STRASSE clash. Plain
// lower case would leave straße and strasse as two names. Outer blanks are removed before the
// comparison.
TEST_F(ProjectsFixture, NamesAreUniqueIgnoringCase) {
  std::string id = make_project("Straße");
  EXPECT_EQ(error_of([&] { store.create_project(Json("STRASSE")); }), "已存在同名项目");
  EXPECT_EQ(error_of([&] { store.create_project(Json(" straße ")); }), "已存在同名项目");
  std::string other = make_project("Other");
  EXPECT_EQ(error_of([&] { store.rename_project(other, Json("strasse")); }), "已存在同名项目");
  // Renaming to its own name in another case is allowed.
  store.rename_project(id, Json("STRASSE"));
  // Allowing the rename is not enough; the new spelling must also be what is stored.
  EXPECT_EQ(store.get_all()[0]["name"], "STRASSE");
}

// The name is checked before the project is looked up, so a call with a blank name and an unknown
// project reports the name.
TEST_F(ProjectsFixture, NameErrorsComeBeforeMissingRecords) {
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // The calls with "ok" pass the name check and so reach the lookup. Deleting a course in an
  // unknown project reports the project, which is looked up before the course.
  const Case cases[] = {
      {[&] { store.create_project(Json("  ")); }, "请输入项目名称"},
      {[&] { store.rename_project("missing", Json(" ")); }, "请输入项目名称"},
      {[&] { store.rename_project("missing", Json("ok")); }, "找不到该项目，请刷新后重试"},
      {[&] { store.create_course("missing", Json("")); }, "请输入课程名称"},
      {[&] { store.create_course("missing", Json(std::string(81, 'x'))); }, "名称不能超过 80 个字符"},
      {[&] { store.create_course("missing", Json("ok")); }, "找不到该项目，请刷新后重试"},
      {[&] { store.rename_course("missing", "missing", Json("")); }, "请输入课程名称"},
      {[&] { store.delete_project("missing"); }, "找不到该项目，请刷新后重试"},
      {[&] { store.delete_course("missing", "x"); }, "找不到该项目，请刷新后重试"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.call), c.message);
}

TEST_F(ProjectsFixture, CourseNamesAreUniqueWithinTheirProjectOnly) {
  std::string a = make_project("A"), b = make_project("B");
  std::string c1 = make_course(a, "Algebra");
  EXPECT_EQ(error_of([&] { store.create_course(a, Json("ALGEBRA")); }), "该项目中已存在同名课程");
  // The same name in another project is no clash, whatever its case.
  EXPECT_NO_THROW(make_course(b, "algebra"));
  std::string c2 = make_course(a, "Geometry");
  // The second course may not take the first one's name, yet a few lines on the first may change
  // the case of its own, because a record is not compared with itself.
  EXPECT_EQ(error_of([&] { store.rename_course(a, c2, Json("algebra")); }), "该项目中已存在同名课程");
  EXPECT_EQ(error_of([&] { store.rename_course(a, "missing", Json("x")); }), "找不到该课程，请刷新后重试");
  store.rename_course(a, c1, Json("algebra"));
  Json doc = store.get_all();
  // Found by id, since the document holds two projects. The reference points into doc, the copy
  // that get_all returned.
  const Json& project = WorkspaceStoreInternals::project(doc, a);
  EXPECT_EQ(project["courses"][0]["name"], "algebra");
  // Renaming a course also stamps its project, with the same time.
  EXPECT_EQ(project["updated_at"], project["courses"][0]["updated_at"]);
}

TEST_F(ProjectsFixture, NewCourseHasExactlyItsFieldsInOrder) {
  std::string a = make_project("A");
  std::string id = store.create_course(a, Json("C"));
  // Reads what was written, because get_all would add lists such as flashcards and glossary to the
  // course.
  Json doc = written();
  const Json& course = doc[0]["courses"][0];
  EXPECT_EQ(course["id"], id);
  std::vector<std::string> keys;
  for (auto it = course.begin(); it != course.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_at", "updated_at", "files", "notes", "mind_map"}));
  EXPECT_EQ(doc[0]["updated_at"], course["created_at"]);
}

TEST_F(ProjectsFixture, DeletingACourseRemovesItsPapersTasksEvidenceAndSidecars) {
  std::string p = make_project("P");
  std::string keep = make_course(p, "Keep"), gone = make_course(p, "Gone");
  // The sidecar in the extraction folder is named after the file's id, so the same id goes into
  // the document and into the path below.
  std::string file_id = new_id();
  Json doc = store.get_all();
  // project refers into doc, so the edits below change doc itself, and the single write stores
  // them all at once.
  Json& project = WorkspaceStoreInternals::project(doc, p);
  WorkspaceStoreInternals::course(project, gone)["files"] = Json::array({{{"id", file_id}, {"name", "a.pdf"}}});
  // p1 belongs to the course to be deleted, p2 to the one that stays, and p3 to none. A null
  // course_id must not be taken for a match, so two papers remain.
  project["papers"] = Json::parse(R"([{"id":"p1","course_id":")" + gone + R"("},{"id":"p2","course_id":")" + keep +
                                  R"("},{"id":"p3","course_id":null}])");
  // t2 stays although it refers to the deleted paper p1, since only its own course_id counts. The
  // string "junk" stands for an entry that is not an object: it must neither break the deletion
  // nor vanish, so two entries remain.
  project["research_tasks"] = Json::parse(R"([{"id":"t1","course_id":")" + gone +
                                          R"(","paper_refs":[{"paper_id":"p1"}]},
      {"id":"t2","course_id":")" + keep + R"(","paper_refs":[{"paper_id":"p1"}]}, "junk"])");
  // Evidence has no course of its own and goes with its task: e1 follows t1, while e2 stays with
  // t2.
  project["evidence"] = Json::parse(R"([{"id":"e1","task_id":"t1"},{"id":"e2","task_id":"t2"}])");
  WorkspaceStoreInternals::write(store, doc);
  write_text(store.extraction_dir() / (file_id + ".json"), "{}");
  write_text(dir / "Courses" / gone / "a.pdf", "managed copy");

  store.delete_course(p, gone);
  Json after = store.get_all();
  const Json& proj = after[0];
  ASSERT_EQ(proj["courses"].size(), 1u);
  EXPECT_EQ(proj["courses"][0]["id"], keep);
  ASSERT_EQ(proj["papers"].size(), 2u);
  EXPECT_EQ(proj["papers"][0]["id"], "p2");
  ASSERT_EQ(proj["research_tasks"].size(), 2u);
  EXPECT_EQ(proj["research_tasks"][0]["id"], "t2");
  EXPECT_EQ(proj["research_tasks"][0]["paper_refs"][0]["paper_id"], "p1");  // references elsewhere stay
  ASSERT_EQ(proj["evidence"].size(), 1u);
  EXPECT_EQ(proj["evidence"][0]["id"], "e2");
  EXPECT_FALSE(fs::exists(store.extraction_dir() / (file_id + ".json")));
  // Only the sidecar made from the file is deleted; the file in the course folder is left on disk.
  EXPECT_TRUE(fs::exists(dir / "Courses" / gone / "a.pdf"));
}

TEST_F(ProjectsFixture, DeletingAProjectRemovesSidecarsButNeverOutsideTheirFolder) {
  std::string p = make_project("P"), other = make_project("Other");
  std::string c = make_course(p, "C");
  std::string file_id = new_id();
  Json doc = store.get_all();
  // Three kinds of id: a real one, one that climbs out of the folder when joined to a path, and
  // one that is a number. Deletion must remove the first one's sidecar and get past the other two
  // without an error.
  WorkspaceStoreInternals::course(WorkspaceStoreInternals::project(doc, p), c)["files"] =
      Json::array({{{"id", file_id}}, {{"id", "../workspace"}}, {{"id", 7}}});
  WorkspaceStoreInternals::write(store, doc);
  write_text(store.extraction_dir() / (file_id + ".json"), "{}");

  store.delete_project(p);
  Json after = store.get_all();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], other);
  EXPECT_FALSE(fs::exists(store.extraction_dir() / (file_id + ".json")));
  // With ".json" added, the second id spells a path to a workspace.json outside the extraction
  // folder, so the document is checked to be still there.
  EXPECT_TRUE(fs::exists(dir / "workspace.json"));
}
