// Extraction sidecars: one JSON file per course file beside the document.
#include "core/ids.h"
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

// Adds one course file to the project and course of CourseFixture. The tests reach its sidecar
// through file_id, both by way of the store and directly on disk.
struct ExtractionsTest : CourseFixture {
  std::string file_id;

  void SetUp() override {
    CourseFixture::SetUp();
    // The content is no real PDF. These tests supply the extracted text themselves, so the file
    // only has to exist.
    write_text(dir / "user" / "a.pdf", "pdf");
    store.add_files(project_id, course_id, {(dir / "user" / "a.pdf").string()});
    // The store assigns the id when the file is added, so it is read back.
    file_id = course()["files"][0]["id"];
  }
  fs::path sidecar(const std::string& id) { return store.extraction_dir() / (id + ".json"); }
  static Json extraction(const std::string& text) {
    return Json{{"status", "ok"},
                {"character_count", 1},
                {"section_count", 1},
                {"truncated", false},
                {"sections", Json::array({Json{{"location", "第 1 页"}, {"text", text}}})}};
  }
};

}  // namespace

TEST_F(ExtractionsTest, SavingWritesTheSidecarAndMarksTheFile) {
  // Embeds an extraction in the file's record, as a legacy document has it; the save must remove
  // it from there.
  edit_course([&](Json& c, Json&) { c["files"][0]["extraction"] = extraction("legacy"); });
  store.save_file_extraction(project_id, course_id, file_id, extraction("新的文字"));
  Json f = course()["files"][0];
  EXPECT_FALSE(f.contains("extraction"));
  // The status used when the caller passes none. The second save passes its own and replaces it.
  EXPECT_EQ(f["ai_status"], "文字已提取（尚未 AI 分类）");
  EXPECT_TRUE(f.contains("parsed_at"));
  EXPECT_EQ(store.extraction_dir(), data / "extractions");
  // UTF-8 as is, two-space indentation.
  EXPECT_NE(read_text(sidecar(file_id)).find("\n  \"sections\""), std::string::npos);
  EXPECT_NE(read_text(sidecar(file_id)).find("新的文字"), std::string::npos);
  // A finished save leaves no temporary file beside the sidecar.
  EXPECT_FALSE(fs::exists(store.extraction_dir() / (file_id + ".tmp")));
  EXPECT_EQ(store.get_file_extraction(project_id, course_id, file_id), extraction("新的文字"));

  store.save_file_extraction(project_id, course_id, file_id, extraction("second"), "图片已识别");
  EXPECT_EQ(course()["files"][0]["ai_status"], "图片已识别");
  EXPECT_EQ(store.read_extraction_file(file_id), extraction("second"));
}

TEST_F(ExtractionsTest, SavingForAMissingFileChangesNothing) {
  std::string before = read_text(data / "workspace.json");
  // A well-formed id that belongs to no file, so the refusal comes from the lookup and not from
  // the form of the id.
  std::string other = new_id();
  EXPECT_EQ(error_of([&] { store.save_file_extraction(project_id, course_id, other, extraction("x")); }),
            "找不到该课程文件，请刷新后重试");
  EXPECT_FALSE(fs::exists(sidecar(other)));
  EXPECT_EQ(read_text(data / "workspace.json"), before);
}

TEST_F(ExtractionsTest, AFailedSidecarWriteLeavesTheDocumentUnchanged) {
  std::string before = read_text(data / "workspace.json");
  // A plain file where the sidecar folder should be.
  write_text(store.extraction_dir(), "blocker");
  // The sidecar cannot be written, so the file must not be marked as extracted: the document would
  // otherwise promise text that is not there.
  EXPECT_THROW(store.save_file_extraction(project_id, course_id, file_id, extraction("x")), IoError);
  EXPECT_EQ(read_text(data / "workspace.json"), before);
}

TEST_F(ExtractionsTest, GetFileExtraction) {
  // A file without a sidecar and an unknown file both answer null, while an unknown course is an
  // error.
  EXPECT_TRUE(store.get_file_extraction(project_id, course_id, file_id).is_null());
  EXPECT_TRUE(store.get_file_extraction(project_id, course_id, new_id()).is_null());
  EXPECT_EQ(error_of([&] { store.get_file_extraction(project_id, "nope", file_id); }), "找不到该课程，请刷新后重试");
  // A legacy embedded extraction is the caller's business, not this lookup's.
  edit_course([&](Json& c, Json&) { c["files"][0]["extraction"] = extraction("legacy"); });
  EXPECT_TRUE(store.get_file_extraction(project_id, course_id, file_id).is_null());
}

TEST_F(ExtractionsTest, ReadingToleratesDamagedSidecars) {
  struct Case {
    std::string name, content;
    bool readable;
  };
  // Valid JSON is not enough: the array and the null parse, but only an object counts as an
  // extraction.
  const Case cases[] = {
      {"object", R"({"sections": []})", true},
      {"array", "[1, 2]", false},
      {"null", "null", false},
      {"invalid JSON", "{\"sections\": [", false},
      {"invalid UTF-8", "{\"t\": \"\xff\xfe\"}", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same sidecar, so the result depends on the content alone.
    write_text(sidecar(file_id), c.content);
    EXPECT_EQ(store.read_extraction_file(file_id).is_object(), c.readable);
  }
  fs::remove(sidecar(file_id));
  EXPECT_TRUE(store.read_extraction_file(file_id).is_null());
}

TEST_F(ExtractionsTest, IdsThatAreNoRecordIdsNeverBecomeFileNames) {
  write_text(dir / "outside.json", R"({"secret": true})");
  write_text(store.extraction_dir() / "ABCDEF.json", R"({"x": 1})");
  // "ABCDEF" names a file that exists in the folder, so a null answer there shows that the id
  // itself was refused.
  const std::string hostile[] = {"../outside", "ABCDEF", "", std::string(32, 'g'), "../../data/workspace"};
  for (const std::string& id : hostile) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(store.read_extraction_file(id).is_null());
    EXPECT_THROW(store.write_extraction_file(id, Json::object()), IoError);
    // Deleting by such an id must do nothing and must not throw, unlike writing. The checks after
    // the loop show that the files are still there.
    WorkspaceStoreInternals::delete_extraction(store, id);
  }
  EXPECT_TRUE(fs::exists(dir / "outside.json"));
  EXPECT_TRUE(fs::exists(store.extraction_dir() / "ABCDEF.json"));
  EXPECT_TRUE(fs::exists(data / "workspace.json"));
}

TEST_F(ExtractionsTest, ClearingRemovesEverySidecarFile) {
  store.clear_extractions();  // no folder yet: nothing to do, nothing reported
  store.write_extraction_file(file_id, extraction("x"));
  // A leftover temporary file under an id the store does not know: clearing goes by what is in the
  // folder, not by the document's files.
  write_text(store.extraction_dir() / (new_id() + ".tmp"), "leftover");
  store.clear_extractions();
  // is_empty throws for a missing path, so this also shows that the folder itself stays.
  EXPECT_TRUE(fs::is_empty(store.extraction_dir()));
}

TEST_F(ExtractionsTest, DeletingCourseOrProjectRemovesItsSidecars) {
  store.save_file_extraction(project_id, course_id, file_id, extraction("x"));
  store.delete_course(project_id, course_id);
  EXPECT_FALSE(fs::exists(sidecar(file_id)));

  // The first course is gone by now, so deleting the project needs a new course with its own file
  // and sidecar.
  std::string course2 = store.create_course(project_id, Json("D"));
  write_text(dir / "user" / "b.pdf", "pdf");
  store.add_files(project_id, course2, {(dir / "user" / "b.pdf").string()});
  // The id of the second file is read from the stored document, because course() serves the
  // fixture's first course.
  Json doc = store.get_all();
  std::string file2 =
      WorkspaceStoreInternals::course(WorkspaceStoreInternals::project(doc, project_id), course2)["files"][0]["id"];
  store.save_file_extraction(project_id, course2, file2, extraction("y"));
  store.delete_project(project_id);
  EXPECT_FALSE(fs::exists(sidecar(file2)));
}
