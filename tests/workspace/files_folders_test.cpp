// Course files (managed copies) and folders (real directories in the course's folder).
#include <functional>
#include <set>

#include "core/ids.h"
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

// Runs the store's file and folder operations on real directories and checks two results side by
// side: the JSON record and what lies on disk. Tests write source files under `user`, outside the
// course's own folder, so a managed copy and its original are separate files. They then call the
// store and read the course again through files() or file(). Values fetched before a change are
// copies and do not follow it, so the tests keep ids and look records up anew. Records that the
// store's own calls would not write are planted with edit_course.
struct FilesTest : CourseFixture {
  // Built from `dir`, a member of the base class and so already constructed. Nothing here creates
  // the directory: user_file() relies on write_text for missing parents, also for names with a
  // slash such as "a/README".
  fs::path user = dir / "user";

  fs::path user_file(const std::string& name, const std::string& content = "content") {
    write_text(user / name, content);
    return user / name;
  }
  // Adds the paths with the API's defaults and returns the count.
  int add(const std::vector<fs::path>& paths, std::optional<std::string> folder_id = std::nullopt) {
    // The store takes paths as text, so they are converted here. Without a folder id the copies go
    // to the unsorted area.
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    return store.add_files(project_id, course_id, texts, folder_id);
  }
  Json files() { return course()["files"]; }
  // Finds a record by id. An unknown id gives a null Json, and indexing that yields null again, so
  // a check that `folder_id` is null would pass for a record that is gone. Check another field
  // such as `path` as well.
  Json file(const std::string& id) {
    // files() returns by value, so the loop keeps the array alive while it runs.
    for (const Json& f : files())
      if (f["id"] == id) return f;
    return nullptr;
  }
  std::string folder(const std::string& name) { return store.create_folder(project_id, course_id, Json(name)); }
  // Every path below the test folder that is not inside the course's own folder, leaving out
  // the document and its backups.
  std::set<std::string> outside_course() {
    // Tests take this set before and after a change and compare the two. It holds paths, not
    // contents, so it notices entries that were created, moved or removed, but not a file
    // rewritten in place.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
      std::string p = it->path().string();
      // Matches direct children of `data` whose name starts with "workspace.", for example
      // workspace.json. Saving may add or replace these, which would make the two snapshots differ
      // for no reason of interest.
      bool document = it->path().parent_path() == data && p.rfind((data / "workspace.").string(), 0) == 0;
      // A prefix test on the text, so the course directory itself is left out along with what is
      // below it.
      if (!document && p.rfind(course_root().string(), 0) != 0) out.insert(p);
    }
    return out;
  }
};

}  // namespace

TEST_F(FilesTest, AddingCopiesTheFileIntoTheUnsortedArea) {
  fs::path source = user_file("Lecture.PDF", "slides");
  // Two days in the past, so a copy stamped with the current time could not pass the comparison of
  // write times below.
  fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_EQ(add({source}), 1);

  Json f = files()[0];
  EXPECT_TRUE(is_record_id(f["id"].get<std::string>()));
  EXPECT_EQ(f["name"], "Lecture.PDF");
  // The record's `path` names the copy and `original_path` the user's file. The name keeps its
  // capitals while the extension is lowered: "Lecture.PDF" gives "pdf".
  EXPECT_EQ(f["path"], (unsorted() / "Lecture.PDF").string());
  EXPECT_EQ(f["original_path"], source.string());
  EXPECT_EQ(f["extension"], "pdf");
  EXPECT_EQ(f["size"], 6);
  EXPECT_EQ(f["ai_status"], "未解析");
  EXPECT_TRUE(f["folder_id"].is_null());
  EXPECT_EQ(read_text(unsorted() / "Lecture.PDF"), "slides");
  EXPECT_EQ(fs::last_write_time(unsorted() / "Lecture.PDF"), fs::last_write_time(source));
  EXPECT_TRUE(fs::exists(source));
  // Adding a file stamps the course and its project with the same time.
  EXPECT_EQ(course()["updated_at"], project()["updated_at"]);
}

TEST_F(FilesTest, ExtensionAndUniqueCopyNames) {
  struct Case {
    std::string name, extension, second_copy;
  };
  // The extension is the lowered text after the last dot. A name without a dot, or with only a
  // leading one, gets "file". The number goes before that last dot, so "archive.tar.GZ" becomes
  // "archive.tar (2).GZ", and at the end of "README" and ".hidden".
  const Case cases[] = {
      {"notes.TXT", "txt", "notes (2).TXT"},          {"README", "file", "README (2)"},
      {"archive.tar.GZ", "gz", "archive.tar (2).GZ"}, {".hidden", "file", ".hidden (2)"},
      {"讲义.Docx", "docx", "讲义 (2).Docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Same name in two directories: the sources differ as paths, so both are accepted and only
    // their copies collide.
    fs::path first = user_file("a/" + c.name);
    fs::path second = user_file("b/" + c.name);
    ASSERT_EQ(add({first, second}), 2);
    Json list = files();
    // The cases share one course and the list grows, so the newest pair is read from the end: in
    // the third case there are six records and the pair sits at 4 and 5.
    EXPECT_EQ(list[list.size() - 2]["extension"], c.extension);
    EXPECT_EQ(list[list.size() - 2]["path"], (unsorted() / c.name).string());
    EXPECT_EQ(list.back()["path"], (unsorted() / c.second_copy).string());
    // Only the copy on disk is numbered. The record's name stays that of the source.
    EXPECT_EQ(list.back()["name"], c.name);
  }
}

TEST_F(FilesTest, SkipsKnownBlankMissingAndNonRegularPaths) {
  fs::path source = user_file("a.txt");
  ASSERT_EQ(add({source}), 1);
  fs::create_directories(user / "folder");
  std::string before = read_text(data / "workspace.json");
  // Each path is refused for its own reason: already recorded as an original, blank, not there, a
  // directory, and the managed copy of a recorded file.
  std::vector<std::string> paths = {source.string(), "   ", (user / "missing.txt").string(), (user / "folder").string(),
                                    files()[0]["path"].get<std::string>()};
  EXPECT_EQ(store.add_files(project_id, course_id, paths), 0);
  EXPECT_EQ(files().size(), 1u);
  // Nothing added, nothing written.
  EXPECT_EQ(read_text(data / "workspace.json"), before);
}

TEST_F(FilesTest, KnownPathsAreComparedExactly) {
  // Linux file systems tell these apart: they are two files.
  fs::path lower = user_file("notes.txt", "lower");
  fs::path upper = user_file("NOTES.txt", "upper");
  EXPECT_EQ(add({lower}), 1);
  // Comparing known paths without regard to case would take this for the first file and return 0.
  EXPECT_EQ(add({upper}), 1);
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(FilesTest, ExpandsALeadingTilde) {
  // With HOME set to the user folder, "~/home.txt" must resolve to the file written next, and
  // `original_path` must hold the expanded path, not the tilde.
  ScopedEnv home("HOME", user.string());
  user_file("home.txt");
  ASSERT_EQ(store.add_files(project_id, course_id, {"~/home.txt"}), 1);
  EXPECT_EQ(files()[0]["original_path"], (user / "home.txt").string());
}

TEST_F(FilesTest, AddsIntoAnExistingFolderOnly) {
  std::string chapter = folder("第一章");
  ASSERT_EQ(add({user_file("a.txt")}, chapter), 1);
  // An id that names no folder is not an error when adding: the file lands in the unsorted area
  // and its `folder_id` is null, not the unknown id.
  ASSERT_EQ(add({user_file("b.txt")}, std::string(32, 'f')), 1);
  EXPECT_EQ(files()[0]["path"], (course_root() / "第一章" / "a.txt").string());
  EXPECT_EQ(files()[0]["folder_id"], chapter);
  EXPECT_EQ(files()[1]["path"], (unsorted() / "b.txt").string());
  EXPECT_TRUE(files()[1]["folder_id"].is_null());
}

TEST_F(FilesTest, CreatesFolderAsDirectory) {
  // Blanks at both ends are trimmed, but the two spaces inside the name stay, both in the record
  // and in the directory's name.
  std::string id = store.create_folder(project_id, course_id, Json("  Chapter  One "));
  Json f = course()["folders"][0];
  EXPECT_EQ(f["id"], id);
  EXPECT_EQ(f["name"], "Chapter  One");
  EXPECT_EQ(f["path"], (course_root() / "Chapter  One").string());
  EXPECT_TRUE(fs::is_directory(course_root() / "Chapter  One"));
}

TEST_F(FilesTest, CreateFolderErrors) {
  folder("Chapter");
  struct Case {
    std::string project, course, name, message;
  };
  // The first two cases also carry an empty name yet expect the lookup message, which fixes the
  // order: project and course are looked up before the name is checked. "CHAPTER" clashes with
  // "Chapter" because names are compared without regard to case.
  const Case cases[] = {
      {"nope", course_id, "", "找不到该项目，请刷新后重试"},
      {project_id, "nope", "", "找不到该课程，请刷新后重试"},
      {project_id, course_id, " \t ", "文件夹名称不能为空"},
      {project_id, course_id, "CHAPTER", "已存在同名文件夹"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { store.create_folder(c.project, c.course, Json(c.name)); }), c.message);
  }
}

TEST_F(FilesTest, HostileFolderNamesNeverReachOutsideTheCourse) {
  std::string kept = folder("kept");
  add({user_file("a.txt")});
  fs::create_directories(dir / "victim");
  write_text(dir / "victim" / "precious.txt", "x");
  // Taken after the setup, so the victim directory and its file are part of what must still be
  // there at the end.
  const std::set<std::string> before = outside_course();
  // Covers relative steps, both kinds of separator, an absolute path, an embedded NUL and the name
  // of the unsorted directory. The explicit length 5 keeps the characters after the NUL; without
  // it the string would end at "nul", an ordinary name.
  const std::string hostile[] = {
      "..",
      ".",
      "../escape",
      "../../victim",
      "a/b",
      "a\\b",
      (dir / "absolute").string(),
      std::string("nul\0x", 5),
      WorkspaceStore::UNSORTED_DIRECTORY,
  };
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of([&] { store.create_folder(project_id, course_id, Json(name)); }), "无法在磁盘创建文件夹");
    // The rename message carries a detail after the colon, so only its start is compared: rfind
    // with position 0 returns 0 exactly when the text begins with the prefix.
    EXPECT_EQ(error_of([&] {
                store.rename_folder(project_id, course_id, kept, Json(name));
              }).rfind("无法在磁盘重命名文件夹：", 0),
              0u);
  }
  EXPECT_EQ(outside_course(), before);
  EXPECT_TRUE(fs::is_directory(course_root() / "kept"));
  EXPECT_TRUE(fs::exists(unsorted() / "a.txt"));
  // Still one folder, so no refused create left a record behind.
  EXPECT_EQ(course()["folders"].size(), 1u);
}

TEST_F(FilesTest, HandEditedFolderNamesAreNeverUsedAsPaths) {
  // An edited or imported document may name a folder anything; deleting such a folder, or
  // moving a file into it, must touch nothing outside the course and no unsorted copy.
  add({user_file("a.txt")});
  std::string file_id = files()[0]["id"];
  fs::create_directories(dir / "victim");
  write_text(dir / "victim" / "precious.txt", "x");
  const std::set<std::string> before = outside_course();
  // One name climbs out of the course, the other is the unsorted directory. Used as a path, the
  // second would let deleting the folder take the unsorted copies with it.
  for (const std::string& name : {std::string("../../../victim"), std::string(WorkspaceStore::UNSORTED_DIRECTORY)}) {
    SCOPED_TRACE(name);
    std::string folder_id = new_id();
    // Plants the folder record directly, because create_folder refuses such names. Replacing the
    // whole list leaves one folder in each round.
    edit_course([&](Json& c, Json&) {
      Json f = {{"id", folder_id}, {"name", name}, {"path", (dir / "victim").string()}};
      c["folders"] = Json::array({f});
    });
    // The move comes first so that the folder has a member when it is deleted. After both calls
    // the file must still be in its old place, with its content intact.
    store.move_file_to_folder(project_id, course_id, file_id, folder_id);
    store.delete_folder(project_id, course_id, folder_id);
    EXPECT_EQ(outside_course(), before);
    EXPECT_EQ(read_text(unsorted() / "a.txt"), "content");
    EXPECT_EQ(file(file_id)["path"], (unsorted() / "a.txt").string());
  }
}

TEST_F(FilesTest, RenamingMovesTheDirectoryAndRewritesPaths) {
  std::string chapter = folder("Chapter");
  add({user_file("a.txt"), user_file("b.txt")}, chapter);
  // Records keep the order in which they were added, so index 1 is b.txt, whose path is then
  // pointed outside the folder's directory.
  std::string a = files()[0]["id"], b = files()[1]["id"];
  // A record of the folder whose copy lies elsewhere keeps its path.
  edit_course([&](Json& c, Json&) { c["files"][1]["path"] = (user / "b.txt").string(); });

  store.rename_folder(project_id, course_id, chapter, Json(" 第二章 "));
  EXPECT_FALSE(fs::exists(course_root() / "Chapter"));
  EXPECT_EQ(read_text(course_root() / "第二章" / "a.txt"), "content");
  // Only paths inside the renamed directory are rewritten: a.txt follows it, b.txt does not.
  EXPECT_EQ(file(a)["path"], (course_root() / "第二章" / "a.txt").string());
  EXPECT_EQ(file(b)["path"], (user / "b.txt").string());
  Json f = course()["folders"][0];
  EXPECT_EQ(f["name"], "第二章");
  EXPECT_EQ(f["path"], (course_root() / "第二章").string());
}

TEST_F(FilesTest, RenameFolderErrors) {
  std::string chapter = folder("Chapter");
  folder("Other");
  struct Case {
    std::string project, folder, name, message;
  };
  // The folder's own name counts as taken, so changing only its case, "Chapter" to "chapter", is
  // refused like a clash with "Other". The last case uses a free name so that the lookup of the
  // folder is what fails.
  const Case cases[] = {
      {"nope", chapter, "  ", "文件夹名称不能为空"},  // checked before anything is read
      {project_id, chapter, "Chapter", "已存在同名文件夹"}, {project_id, chapter, "chapter", "已存在同名文件夹"},
      {project_id, chapter, "OTHER", "已存在同名文件夹"},   {project_id, "nope", "New", "找不到该文件夹"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { store.rename_folder(c.project, course_id, c.folder, Json(c.name)); }), c.message);
  }
  // A stray entry of the new name on disk is not replaced.
  write_text(course_root() / "Stray", "someone's file");
  // No record is called "Stray", so the check for duplicate names lets it through and the disk
  // step has to refuse it.
  EXPECT_EQ(error_of([&] {
              store.rename_folder(project_id, course_id, chapter, Json("Stray"));
            }).rfind("无法在磁盘重命名文件夹：", 0),
            0u);
  EXPECT_EQ(read_text(course_root() / "Stray"), "someone's file");
}

TEST_F(FilesTest, DeletingAFolderMovesItsFilesToTheUnsortedArea) {
  // This copy takes the name a.txt in the unsorted area first, so the folder's a.txt must become
  // "a (2).txt" when it arrives there.
  add({user_file("a.txt", "unsorted")});
  std::string chapter = folder("Chapter");
  add({user_file("x/a.txt", "chapter"), user_file("b.txt")}, chapter);
  // No record names this file, so it is not moved out and goes with the directory.
  write_text(course_root() / "Chapter" / "stray.txt", "put there by hand");

  store.delete_folder(project_id, course_id, chapter);
  EXPECT_TRUE(course()["folders"].empty());
  EXPECT_FALSE(fs::exists(course_root() / "Chapter"));
  Json list = files();
  EXPECT_EQ(list[1]["path"], (unsorted() / "a (2).txt").string());
  EXPECT_EQ(list[2]["path"], (unsorted() / "b.txt").string());
  for (const Json& f : list) EXPECT_TRUE(f["folder_id"].is_null());
  EXPECT_EQ(read_text(unsorted() / "a.txt"), "unsorted");
  EXPECT_EQ(read_text(unsorted() / "a (2).txt"), "chapter");
  EXPECT_EQ(error_of([&] { store.delete_folder(project_id, course_id, chapter); }), "找不到该文件夹");
}

TEST_F(FilesTest, DeletingAFolderNeverDeletesAFileARecordStillNames) {
  std::string chapter = folder("Chapter");
  add({user_file("a.txt")}, chapter);
  write_text(course_root() / "Chapter" / "stray.txt", "x");
  // A plain file where the unsorted area should be: every move into it fails.
  fs::remove_all(unsorted());
  write_text(unsorted(), "blocker");

  store.delete_folder(project_id, course_id, chapter);
  Json f = files()[0];
  // The move failed, so the record keeps its path in the old directory, and that directory stays
  // because of it. The record still leaves the folder: its `folder_id` is null. The stray file,
  // which no record names, is removed.
  EXPECT_EQ(f["path"], (course_root() / "Chapter" / "a.txt").string());
  EXPECT_TRUE(f["folder_id"].is_null());
  EXPECT_EQ(read_text(course_root() / "Chapter" / "a.txt"), "content");
  EXPECT_FALSE(fs::exists(course_root() / "Chapter" / "stray.txt"));
}

TEST_F(FilesTest, DeletingAFolderLeavesUnmanagedFilesAlone) {
  std::string chapter = folder("Chapter");
  fs::path own = user_file("own.txt");
  std::string id = new_id();
  // A record that belongs to the folder but points straight at the user's file. Deleting the
  // folder must neither move nor copy that file.
  edit_course([&](Json& c, Json&) {
    c["files"].push_back({{"id", id}, {"name", "own.txt"}, {"path", own.string()}, {"folder_id", chapter}});
  });
  store.delete_folder(project_id, course_id, chapter);
  EXPECT_EQ(file(id)["path"], own.string());
  EXPECT_TRUE(fs::exists(own));
}

TEST_F(FilesTest, MovingFilesBetweenFolders) {
  std::string chapter = folder("Chapter");
  add({user_file("a.txt", "first")});
  std::string id = files()[0]["id"];
  // On disk but in no record: a free name has to be sought in the directory itself, or this file
  // would be overwritten.
  write_text(course_root() / "Chapter" / "a.txt", "already there");

  store.move_file_to_folder(project_id, course_id, id, chapter);
  EXPECT_EQ(file(id)["path"], (course_root() / "Chapter" / "a (2).txt").string());
  EXPECT_EQ(file(id)["folder_id"], chapter);
  EXPECT_FALSE(fs::exists(unsorted() / "a.txt"));

  // Already there: name and place stay.
  store.move_file_to_folder(project_id, course_id, id, chapter);
  EXPECT_EQ(file(id)["path"], (course_root() / "Chapter" / "a (2).txt").string());

  // No folder id means back to the unsorted area. The copy keeps its present name "a (2).txt"
  // although a.txt is free there again.
  store.move_file_to_folder(project_id, course_id, id, std::nullopt);
  EXPECT_EQ(file(id)["path"], (unsorted() / "a (2).txt").string());
  EXPECT_TRUE(file(id)["folder_id"].is_null());
  EXPECT_EQ(read_text(unsorted() / "a (2).txt"), "first");
}

TEST_F(FilesTest, MoveErrors) {
  add({user_file("a.txt")});
  std::string id = files()[0]["id"];
  EXPECT_EQ(error_of([&] { store.move_file_to_folder(project_id, course_id, "nope", std::nullopt); }), "找不到该文件");
  // An empty id is not the same as none: it is looked up like other ids and names no folder,
  // instead of meaning the unsorted area.
  EXPECT_EQ(error_of([&] { store.move_file_to_folder(project_id, course_id, id, std::string()); }), "找不到该文件夹");
  EXPECT_EQ(error_of([&] { store.move_file_to_folder(project_id, course_id, id, new_id()); }), "找不到该文件夹");
}

TEST_F(FilesTest, MovingAnOldLinkedRecordCopiesTheUserFile) {
  std::string chapter = folder("Chapter");
  fs::path own = user_file("own.txt", "mine");
  std::string old_id = new_id(), other_id = new_id();
  // Both records point at one user file and differ only in `original_path`. Moving the first makes
  // a copy in the folder and fills in that field. Moving the second changes only its `folder_id`.
  edit_course([&](Json& c, Json&) {
    c["files"].push_back({{"id", old_id}, {"name", "own.txt"}, {"path", own.string()}, {"folder_id", nullptr}});
    // Unmanaged but with an original path: the user's file is never moved into the course.
    c["files"].push_back({{"id", other_id},
                          {"name", "own.txt"},
                          {"path", own.string()},
                          {"original_path", own.string()},
                          {"folder_id", nullptr}});
  });
  store.move_file_to_folder(project_id, course_id, old_id, chapter);
  EXPECT_EQ(file(old_id)["path"], (course_root() / "Chapter" / "own.txt").string());
  EXPECT_EQ(file(old_id)["original_path"], own.string());
  EXPECT_EQ(read_text(own), "mine");

  store.move_file_to_folder(project_id, course_id, other_id, chapter);
  EXPECT_EQ(file(other_id)["path"], own.string());
  EXPECT_EQ(file(other_id)["folder_id"], chapter);
  EXPECT_EQ(read_text(own), "mine");
}

TEST_F(FilesTest, DeletingAFileRemovesCopyOriginalAndSidecar) {
  fs::path source = user_file("a.txt");
  add({source});
  std::string id = files()[0]["id"];
  store.save_file_extraction(project_id, course_id, id, Json{{"sections", Json::array()}});
  // Makes sure the sidecar was there, so that the later check for its absence means something.
  ASSERT_TRUE(fs::exists(store.extraction_dir() / (id + ".json")));

  // Unlike unlink_file, this also deletes the user's file named by `original_path`.
  store.delete_file(project_id, course_id, id);
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(fs::exists(unsorted() / "a.txt"));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(store.extraction_dir() / (id + ".json")));
  EXPECT_EQ(error_of([&] { store.delete_file(project_id, course_id, id); }), "找不到该课程文件，请刷新后重试");
}

TEST_F(FilesTest, UnlinkingKeepsTheUserFile) {
  fs::path source = user_file("a.txt");
  add({source});
  std::string id = files()[0]["id"];
  store.save_file_extraction(project_id, course_id, id, Json{{"sections", Json::array()}});

  // Removes the record, the managed copy and the sidecar, but leaves the original where it is.
  store.unlink_file(project_id, course_id, id);
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(fs::exists(unsorted() / "a.txt"));
  EXPECT_TRUE(fs::exists(source));
  EXPECT_FALSE(fs::exists(store.extraction_dir() / (id + ".json")));
  EXPECT_EQ(error_of([&] { store.unlink_file(project_id, course_id, id); }), "找不到该课程文件，请刷新后重试");

  // An old record that links the user's file directly: nothing on disk is touched.
  std::string old_id = new_id();
  edit_course([&](Json& c, Json&) { c["files"].push_back({{"id", old_id}, {"path", source.string()}}); });
  store.unlink_file(project_id, course_id, old_id);
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(FilesTest, ACourseIdThatIsNoRecordIdNeverFormsAPath) {
  std::string bad = "../../../victim";
  // Writes the course into the document directly, with an id that would climb out of the course's
  // folder if it were joined to a path.
  WorkspaceStoreInternals::change(store, [&](Json& doc) {
    WorkspaceStoreInternals::project(doc, project_id)["courses"].push_back(
        {{"id", bad}, {"name", "Edited"}, {"files", Json::array()}});
  });
  fs::path source = user_file("a.txt");
  const std::set<std::string> before = outside_course();
  // The source is an ordinary file, so only the course id can be the reason for 0. Adding skips
  // the file quietly, while create_folder throws.
  EXPECT_EQ(store.add_files(project_id, bad, {source.string()}), 0);
  EXPECT_EQ(error_of([&] { store.create_folder(project_id, bad, Json("x")); }), "无法在磁盘创建文件夹");
  EXPECT_EQ(outside_course(), before);
}

// A change whose save fails leaves the disk as the kept document describes it: nothing it
// names is deleted or moved away, and nothing it does not name is left behind.
TEST(FilesFailedSave, LeavesEveryRecordPointingAtItsFile) {
  // One fresh course per case.
  struct Fresh : FilesTest {
    // The base class leaves TestBody pure virtual. An empty body makes the fixture a complete type
    // that the loop can create itself.
    void TestBody() override {}
  };
  struct Case {
    std::string name;
    std::function<void(FilesTest&)> change;
  };
  // The indexes rely on the setup in the loop: files 0 is a managed copy in "Chapter", 1 a managed
  // copy in the unsorted area, 2 a link to the user's own file, and folder 0 is "Chapter".
  const Case cases[] = {
      {"delete_file", [](FilesTest& t) { t.store.delete_file(t.project_id, t.course_id, t.files()[0]["id"]); }},
      {"unlink_file", [](FilesTest& t) { t.store.unlink_file(t.project_id, t.course_id, t.files()[0]["id"]); }},
      {"delete_folder",
       [](FilesTest& t) { t.store.delete_folder(t.project_id, t.course_id, t.course()["folders"][0]["id"]); }},
      {"rename_folder",
       [](FilesTest& t) {
         t.store.rename_folder(t.project_id, t.course_id, t.course()["folders"][0]["id"], Json("Renamed"));
       }},
      {"move_file_to_folder",
       [](FilesTest& t) {
         t.store.move_file_to_folder(t.project_id, t.course_id, t.files()[1]["id"], t.course()["folders"][0]["id"]);
       }},
      {"move a linked user file",
       [](FilesTest& t) {
         t.store.move_file_to_folder(t.project_id, t.course_id, t.files()[2]["id"], t.course()["folders"][0]["id"]);
       }},
      {"add_files", [](FilesTest& t) { t.add({t.user_file("new.txt")}); }},
      {"create_folder", [](FilesTest& t) { t.store.create_folder(t.project_id, t.course_id, Json("Fresh")); }},
      {"delete_course", [](FilesTest& t) { t.store.delete_course(t.project_id, t.course_id); }},
      {"delete_project", [](FilesTest& t) { t.store.delete_project(t.project_id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh t;
    // The object is not run by the test framework, so SetUp has to be called by hand before the
    // fixture is used.
    t.SetUp();
    std::string chapter = t.folder("Chapter");
    fs::path original = t.user_file("a.txt", "the user's own");
    t.add({original}, chapter);
    t.add({t.user_file("b.txt")});
    std::string linked_id = new_id();
    fs::path linked = t.user_file("linked.txt");
    t.edit_course([&](Json& course, Json&) {
      course["files"].push_back({{"id", linked_id}, {"name", "linked.txt"}, {"path", linked.string()}});
    });
    std::string first_id = t.files()[0]["id"];
    t.store.save_file_extraction(t.project_id, t.course_id, first_id, Json{{"sections", Json::array()}});
    // Taken after the last setup step, since those steps must still be able to save. Saving is
    // blocked only after both snapshots exist.
    const Json before = t.store.get_all();
    std::set<std::string> disk_before;
    for (const auto& entry : fs::recursive_directory_iterator(t.course_root())) disk_before.insert(entry.path());

    // workspace.tmp as a directory makes every save fail.
    fs::create_directories(t.data / "workspace.tmp");
    EXPECT_THROW(c.change(t), IoError);
    fs::remove(t.data / "workspace.tmp");

    EXPECT_EQ(t.store.get_all(), before);
    for (const Json& f : t.files()) EXPECT_TRUE(fs::is_regular_file(f["path"].get<std::string>())) << f.dump();
    std::set<std::string> disk_after;
    for (const auto& entry : fs::recursive_directory_iterator(t.course_root())) disk_after.insert(entry.path());
    // Equality works in both directions: it catches an entry that was lost, and one left behind
    // such as the directory "Fresh" or the copy of new.txt.
    EXPECT_EQ(disk_after, disk_before);
    // This file lies outside the course folder, so the comparison above does not cover it.
    // delete_file would have removed it had the save succeeded.
    EXPECT_EQ(read_text(original), "the user's own");
    EXPECT_TRUE(fs::exists(t.store.extraction_dir() / (first_id + ".json")));
  }
}
