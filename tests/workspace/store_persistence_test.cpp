// Reading, normalising, writing, rolling backups and recovering the workspace document.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "core/errors.h"
#include "core/files.h"
#include "support/temp_dir.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

using namespace mirandel;
using mirandel::testing::read_text;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
using workspace::WorkspaceStore;
using workspace::WorkspaceStoreInternals;

namespace {

// doc comes before store because the store is built from it. The store is created before a test
// writes any file, so these tests rely on the document being read at the first operation and not
// at construction.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  fs::path doc = dir / "workspace.json";
  WorkspaceStore store{doc};

  // Index 1 is the newest backup and 3 the oldest.
  void write_backup(int index, const std::string& content) {
    write_text(fs::path(doc.string() + ".bak" + std::to_string(index)), content);
  }
};

// The copies of damaged documents kept in `folder`, by file name.
std::vector<std::string> damaged_copies(const fs::path& folder) {
  // Sorted, because a directory is listed in no fixed order and the tests compare whole lists.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("workspace.json.damaged-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string damaged_note(const std::string& kept_name) {
  return "数据文件无法识别，已另存为 " + kept_name + "；当前从空白工作区开始";
}

// A depth of 2 gives "[[]]". The text is valid JSON at every depth, so a refusal can only come
// from the depth limit.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// A missing document means a new workspace, not a damaged one: the backup is ignored and no note
// is left.
TEST_F(StoreFixture, MissingDocumentIsEmptyEvenWhenBackupsExist) {
  write_backup(1, R"([{"id":"p"}])");
  EXPECT_EQ(store.get_all(), Json::array());
  EXPECT_EQ(store.last_restore_note(), "");
}

// Backups are tried from 1 to 3 and the first usable one wins. Usable means more than valid JSON:
// the text must also hold an array.
TEST_F(StoreFixture, RestoresFromNewestUsableBackup) {
  struct Case {
    std::string main, bak1, bak2, bak3;
    std::string expected_name;  // empty: nothing usable
    std::string note_suffix;
  };
  // In the third case null parses but is no array, backup 1 is an object, backup 2 is cut off, and
  // so backup 3 is used. An empty string means that the backup file isn't created, so the fourth
  // case has to step over a gap at backup 1.
  const Case cases[] = {
      {"{broken", R"([{"name":"one"}])", "", "", "one", ".bak1"},
      {"{broken", "also broken", R"([{"name":"two"}])", "", "two", ".bak2"},
      {"null", R"({"not":"array"})", "[1", R"([{"name":"three"}])", "three", ".bak3"},
      {"\xff\xfe[]", "", R"([{"name":"two"}])", "", "two", ".bak2"},
      {"{broken", "x", "y", "z", "", ""},
  };
  for (const auto& c : cases) {
    // A folder and store of its own for each case, so that backups and kept copies from one case
    // don't reach the next.
    TempDir case_dir;
    fs::path path = case_dir / "workspace.json";
    write_text(path, c.main);
    const std::string* backups[] = {&c.bak1, &c.bak2, &c.bak3};
    for (int i = 0; i < 3; ++i) {
      if (!backups[i]->empty()) write_text(fs::path(path.string() + ".bak" + std::to_string(i + 1)), *backups[i]);
    }
    WorkspaceStore case_store(path);
    Json doc = case_store.get_all();
    if (c.expected_name.empty()) {
      EXPECT_EQ(doc, Json::array());
      // Even when nothing can be restored and the workspace starts empty, the damaged text is
      // kept, and the note names the copy.
      auto kept = damaged_copies(case_dir.path());
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(case_store.last_restore_note(), damaged_note(kept[0]));
    } else {
      ASSERT_EQ(doc.size(), 1u);
      EXPECT_EQ(doc[0]["name"], c.expected_name);
      EXPECT_EQ(case_store.last_restore_note(),
                "检测到数据文件损坏，已自动从备份 " + c.note_suffix + " 恢复（最近 3 份备份仍在数据目录中）");
    }
    // Recovery does not rewrite the damaged file by itself.
    EXPECT_EQ(read_text(path), c.main);
  }
}

TEST(DamagedDocument, IsKeptAsideOnceBeforeAnyChangeReplacesIt) {
  struct Case {
    std::string name, content;
  };
  // Five ways to be unusable, two of which are valid JSON of the wrong kind. The last one is well
  // formed but nested beyond MAX_JSON_DEPTH.
  const Case cases[] = {
      {"not an array", R"({"projects": [{"name": "mine"}]})"},
      {"not JSON", "{broken"},
      {"null", "null"},
      {"not UTF-8", "\xff\xfe[]"},
      {"nested too deep", nested_arrays(MAX_JSON_DEPTH + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    fs::path path = case_dir / "workspace.json";
    write_text(path, c.content);
    WorkspaceStore case_store(path);
    EXPECT_EQ(case_store.get_all(), Json::array());
    auto kept = damaged_copies(case_dir.path());
    ASSERT_EQ(kept.size(), 1u);
    // The whole name must match: a date, T, a time and Z, with nothing after it, since this is the
    // first copy in the folder.
    EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(workspace\.json\.damaged-\d{8}T\d{6}Z)"))) << kept[0];
    EXPECT_EQ(read_text(case_dir / kept[0]), c.content);
    EXPECT_EQ(case_store.last_restore_note(), damaged_note(kept[0]));

    // Four changes roll the damaged file out of the three backups; the kept copy stays, and
    // reading it again, in this store or a new one, keeps no second copy.
    for (const char* name : {"a", "b", "c", "d"}) case_store.create_project(Json(name));
    WorkspaceStore restarted(path);
    EXPECT_EQ(restarted.get_all().size(), 4u);
    EXPECT_EQ(damaged_copies(case_dir.path()), kept);
    EXPECT_EQ(read_text(case_dir / kept[0]), c.content);
    // The note tells of a recovery this store made itself. The new store read a healthy file, so
    // it has none.
    EXPECT_EQ(restarted.last_restore_note(), "");
  }
}

TEST_F(StoreFixture, DamagedFileIsKeptOncePerContent) {
  write_text(doc, "{first");
  store.get_all();
  // A second store knows nothing of the first one's copy, so it has to recognise the copy on disk
  // by its content.
  WorkspaceStore(doc).get_all();  // a later run reading the same damaged file
  ASSERT_EQ(damaged_copies(dir.path()).size(), 1u);

  // A different damaged file, maybe within the same second, gets a name of its own.
  write_text(doc, "{second");
  WorkspaceStore later(doc);
  later.get_all();
  auto kept = damaged_copies(dir.path());
  ASSERT_EQ(kept.size(), 2u);
  // Which of the two names sorts first is not relied on, so the content decides. Both results are
  // references into kept, which is what lets the next line compare addresses to pick the other
  // one.
  const std::string& second = read_text(dir / kept[0]) == "{second" ? kept[0] : kept[1];
  const std::string& first = &second == &kept[0] ? kept[1] : kept[0];
  EXPECT_EQ(read_text(dir / first), "{first");
  EXPECT_EQ(read_text(dir / second), "{second");
  EXPECT_EQ(later.last_restore_note(), damaged_note(second));
}

TEST_F(StoreFixture, DamagedFileRestoredFromABackupIsKeptAsideToo) {
  write_text(doc, R"({"not": "an array"})");
  write_backup(1, R"([{"id":"p","name":"Old"}])");
  // A good backup doesn't make the damaged file worthless: the store returns the backup's data and
  // still keeps a copy of the file.
  EXPECT_EQ(store.get_all()[0]["name"], "Old");
  EXPECT_EQ(store.last_restore_note(), "检测到数据文件损坏，已自动从备份 .bak1 恢复（最近 3 份备份仍在数据目录中）");
  auto kept = damaged_copies(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(dir / kept[0]), R"({"not": "an array"})");
}

// The store has a good document in memory while the file is damaged behind its back. Writing must
// look at the file first and keep its content aside, or the text would leave the kept copies
// untouched.
TEST_F(StoreFixture, FileDamagedSinceTheLastReadIsKeptBeforeTheWrite) {
  store.create_project(Json("A"));
  Json current = store.get_all();
  write_text(doc, "{damaged by another program");
  WorkspaceStoreInternals::write(store, current);
  auto kept = damaged_copies(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(dir / kept[0]), "{damaged by another program");
  EXPECT_EQ(store.get_all()[0]["name"], "A");
}

// Unreadable is not the same as damaged or missing. If the content can't be read, there is nothing
// to judge, so the store must neither restore a backup nor start empty, and must change nothing on
// disk.
TEST(UnreadableDocument, RefusesEveryReadAndChangeAndIsNeverReplaced) {
  struct Case {
    std::string name;
    std::function<fs::path(const TempDir&)> make;  // lays out the fixture, returns the document path
    std::function<void(const fs::path&)> mend;
  };
  // Neither case depends on permission bits, so both fail for root as well. In the second one the
  // document does not exist, but that must not be taken for an ordinary missing file.
  const Case cases[] = {
      {"document is a directory",
       [](const TempDir& d) {
         fs::create_directories(d / "workspace.json");
         write_text(d / "workspace.json" / "inside", "x");
         return d / "workspace.json";
       },
       [](const fs::path& path) { fs::remove_all(path); }},
      {"a folder on the path is a file",
       [](const TempDir& d) {
         write_text(d / "data", "a file, not a folder");
         return d / "data" / "workspace.json";
       },
       [](const fs::path& path) {
         // The file that blocks the path has to go before a folder of the same name can be
         // created.
         fs::remove(path.parent_path());
         fs::create_directories(path.parent_path());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    fs::path path = c.make(case_dir);
    // In the first case this is a usable backup right beside the document, and it must still not
    // be restored.
    write_text(case_dir / "workspace.json.bak1", R"([{"id":"p","name":"Backup"}])");
    WorkspaceStore case_store(path);
    // Catches IoError alone; a ValidationError would escape and fail the test, so the kind of
    // error is checked together with its text.
    auto message_of = [](auto&& f) {
      try {
        f();
      } catch (const IoError& e) {
        return std::string(e.what());
      }
      return std::string("no IoError");
    };
    const std::string unreadable = "无法读取本地数据，请检查文件权限后重试";
    EXPECT_EQ(message_of([&] { case_store.get_all(); }), unreadable);
    EXPECT_EQ(message_of([&] { case_store.create_project(Json("New")); }), unreadable);
    // Calls the write itself, without a read before it, to show that it refuses on its own.
    EXPECT_EQ(message_of([&] { WorkspaceStoreInternals::write(case_store, Json::array()); }), unreadable);
    EXPECT_EQ(case_store.last_restore_note(), "");
    EXPECT_EQ(read_text(case_dir / "workspace.json.bak1"), R"([{"id":"p","name":"Backup"}])");
    // No backup was rolled: the second one would exist if the first had been moved on.
    EXPECT_FALSE(fs::exists(case_dir / "workspace.json.bak2"));
    EXPECT_TRUE(damaged_copies(case_dir.path()).empty());
    if (fs::is_directory(path)) {
      EXPECT_EQ(read_text(path / "inside"), "x");
    }

    // Once it can be read, the store works again.
    c.mend(path);
    case_store.create_project(Json("New"));
    // Just the new project: once the obstacle is gone the document is simply missing, so the
    // backup is not brought back.
    EXPECT_EQ(case_store.get_all().size(), 1u);
  }
}

TEST_F(StoreFixture, NormalisesMissingFieldsButNotFolders) {
  // Besides an old project with few fields, it holds a number among the courses and a string among
  // the projects, neither of which can be filled in.
  write_text(doc, R"([{"id":"p","name":"P","courses":[{"id":"c","name":"C"}, 5]}, "stray"])");
  Json all = store.get_all();
  const Json& project = all[0];
  std::vector<std::string> keys;
  for (auto it = project.begin(); it != project.end(); ++it) keys.push_back(it.key());
  // Fields from the file keep their places and missing ones are added after them. The project has
  // no created_at, and none is made up.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "courses", "papers", "research_tasks", "evidence", "purpose",
                                            "goals", "start_date", "end_date", "expected_output", "paper_access_queue",
                                            "ai_blueprint", "learning_statement"}));
  EXPECT_TRUE(project["ai_blueprint"].is_null());
  EXPECT_EQ(project["learning_statement"], Json::object());
  const Json& course = project["courses"][0];
  for (const char* key : {"files", "notes", "mind_map", "chat_messages", "flashcards", "tasks", "glossary"}) {
    EXPECT_EQ(course[key], Json::array()) << key;
  }
  // A missing folders field is left missing, so code that reads folders can't count on it being
  // there.
  EXPECT_FALSE(course.contains("folders"));
  // Entries that are not objects come through unchanged and in place, not dropped, so loops over
  // projects and courses have to expect them.
  EXPECT_EQ(project["courses"][1], 5);
  EXPECT_EQ(all[1], "stray");
}

TEST_F(StoreFixture, FourChangesKeepThreeRollingBackups) {
  // The first project creates the file, so there is nothing to back up yet. The other four each
  // roll once, and the version with v1 alone drops off the end.
  for (const char* name : {"v1", "v2", "v3", "v4", "v5"}) store.create_project(Json(name));
  // Parses the files directly, so the check does not depend on the store's reading or recovery.
  auto names_in = [](const fs::path& path) {
    Json doc = Json::parse(read_text(path));
    std::vector<std::string> names;
    for (const Json& p : doc) names.push_back(p["name"]);
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names_in(doc), (V{"v1", "v2", "v3", "v4", "v5"}));
  EXPECT_EQ(names_in(doc.string() + ".bak1"), (V{"v1", "v2", "v3", "v4"}));
  EXPECT_EQ(names_in(doc.string() + ".bak2"), (V{"v1", "v2", "v3"}));
  EXPECT_EQ(names_in(doc.string() + ".bak3"), (V{"v1", "v2"}));
  EXPECT_FALSE(fs::exists(dir / "workspace.json.bak4"));
  // The temporary file must be gone once the write has finished.
  EXPECT_FALSE(fs::exists(dir / "workspace.tmp"));
}

TEST_F(StoreFixture, NextChangeRollsTheDamagedFileIntoFirstBackup) {
  write_text(doc, "{broken");
  write_backup(1, R"([{"id":"p","name":"Old"}])");
  // One change does two things: it recovers the old project from the backup and adds the new one.
  // The new document replaces the damaged file, which moves to .bak1, the place the good backup
  // had.
  store.create_project(Json("New"));
  Json now = Json::parse(read_text(doc));
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0]["name"], "Old");
  EXPECT_EQ(read_text(dir / "workspace.json.bak1"), "{broken");
}

TEST_F(StoreFixture, WritesUtf8WithTwoSpaceIndentAndKeyOrder) {
  store.create_project(Json("中文项目"));
  std::string written = read_text(doc);
  EXPECT_NE(written.find("\"name\": \"中文项目\""), std::string::npos);
  // A result of 0 means that the file starts with this text: an indent of two spaces per level,
  // and id as the first key.
  EXPECT_EQ(written.rfind("[\n  {\n    \"id\": ", 0), 0u) << written;
  EXPECT_LT(written.find("\"created_at\""), written.find("\"updated_at\""));
}

TEST_F(StoreFixture, FailedWriteKeepsThePreviousDocument) {
  store.create_project(Json("Kept"));
  // workspace.tmp as a directory makes writing the temporary file fail.
  fs::create_directories(dir / "workspace.tmp");
  EXPECT_THROW(store.create_project(Json("Lost")), IoError);
  // Checks the store's memory as well as the file: a failed write must not leave "Lost" in a later
  // read.
  Json doc_now = store.get_all();
  ASSERT_EQ(doc_now.size(), 1u);
  EXPECT_EQ(doc_now[0]["name"], "Kept");
}

TEST_F(StoreFixture, GetAllReturnsACopy) {
  store.create_project(Json("A"));
  Json copy = store.get_all();
  // Changing the returned value must not reach the document that the store keeps between
  // operations.
  copy[0]["name"] = "changed";
  EXPECT_EQ(store.get_all()[0]["name"], "A");
}

TEST_F(StoreFixture, ConcurrentChangesAreAllKept) {
  constexpr int THREADS = 8, EACH = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([this, t] {
      // The names differ across threads and rounds, from p0-0 to p7-9, so none is refused as a
      // repeat. Any count below 80 would mean that one change overwrote another.
      for (int i = 0; i < EACH; ++i) store.create_project(Json("p" + std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  // All threads must have ended before the count is taken.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.get_all().size(), static_cast<size_t>(THREADS * EACH));
}

// The store keeps the document between operations only while the file is the very one it
// last read or wrote: a version written by anyone else is read, never overwritten.
TEST(KeptDocument, AnotherWritersVersionIsReadNotOverwritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> other_writer;  // leaves a project "Theirs" in the file
  };
  // Gives the present content plus one project, so the file keeps "Mine" and differs in size. It
  // outlives the case that captures it by reference.
  auto with_theirs = [](const fs::path& path) {
    Json doc = Json::parse(read_text(path));
    doc.push_back(Json{{"id", "t"}, {"name", "Theirs"}, {"courses", Json::array()}});
    return doc;
  };
  const Case cases[] = {
      {"another store, as another process holds",
       [](const fs::path& path) {
         // A separate store object shares no memory with the first one, so the first can learn of
         // the change only from the file.
         WorkspaceStore other{path};
         other.create_project(Json("Theirs"));
       }},
      {"a file renamed over it, as a restore does",
       [&](const fs::path& path) {
         // Written beside the document and then renamed, which puts a different file under the
         // same name.
         write_text(path.string() + ".restore", dump_pretty(with_theirs(path)));
         fs::rename(path.string() + ".restore", path);
       }},
      {"the same file rewritten in place with the same size",
       [](const fs::path& path) {
         std::string text = read_text(path);
         size_t at = text.find("\"Mine\"");
         // "Mine" and "Mind" with their quotes are six characters each, so neither the size nor
         // the file itself gives the change away.
         text.replace(at, 6, "\"Mind\"");
         // Holds the old times; the access time goes back as it was and the other one is altered
         // below.
         struct stat before {};
         ::stat(path.c_str(), &before);
         { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
         // A coarse file clock could give the rewrite the same time: set a different one.
         timespec times[2] = {before.st_atim, before.st_mtim};
         // Sets the modification time a minute back, so the file looks older than the one the
         // store knows. Testing just for a newer time would miss it; any difference has to count.
         times[1].tv_sec -= 60;
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path doc = dir / "workspace.json";
    WorkspaceStore store{doc};
    store.create_project(Json("Mine"));
    // Must come after the store's own write and before its next change, so that the store still
    // holds a version which is now out of date.
    c.other_writer(doc);
    store.create_project(Json("After"));
    std::vector<std::string> names;
    for (const Json& project : Json::parse(read_text(doc))) names.push_back(project["name"]);
    EXPECT_EQ(names.back(), "After");
    EXPECT_TRUE(std::find(names.begin(), names.end(), "Theirs") != names.end() ||
                std::find(names.begin(), names.end(), "Mind") != names.end())
        << "the other writer's version was overwritten";
    // The document in memory must agree with the file afterwards.
    EXPECT_EQ(store.get_all().size(), names.size());
  }
}

TEST_F(StoreFixture, FirstBackupIsTheFormerFileUnderASecondName) {
  store.create_project(Json("One"));
  // Inode numbers show whether a name still leads to the same file. The former document should
  // live on as .bak1, with the new one written as another file.
  struct stat before {};
  ASSERT_EQ(::stat(doc.c_str(), &before), 0);
  store.create_project(Json("Two"));
  struct stat backup {};
  struct stat now {};
  ASSERT_EQ(::stat((doc.string() + ".bak1").c_str(), &backup), 0);
  ASSERT_EQ(::stat(doc.c_str(), &now), 0);
  EXPECT_EQ(backup.st_ino, before.st_ino) << "the backup was copied, not linked";
  EXPECT_NE(now.st_ino, before.st_ino);
  // One name is left: workspace.json now leads to the new file, so later writes to the document
  // can't alter the backup.
  EXPECT_EQ(backup.st_nlink, 1u);
}

TEST(CleanName, TrimsCollapsesAndBoundsLength) {
  struct Case {
    Json input;
    std::string expected;  // empty: error expected
    std::string error;
  };
  const std::string eighty(80, 'a');
  // 80 characters but 240 bytes in UTF-8, so it passes only if the limit counts characters.
  const std::string eighty_chinese = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "字";
    return s;
  }();
  // Exactly 80 characters is accepted and 81 refused. Null counts as blank and gives the message
  // the caller passed, here EMPTY, while a number is turned into its text.
  const Case cases[] = {
      {Json("  two   words \t"), "two words", ""},
      {Json(eighty), eighty, ""},
      {Json(eighty_chinese), eighty_chinese, ""},
      {Json(eighty + "b"), "", "名称不能超过 80 个字符"},
      {Json("   "), "", "EMPTY"},
      {Json(), "", "EMPTY"},
      {Json(42), "42", ""},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(WorkspaceStoreInternals::clean_name(c.input, "EMPTY"), c.expected);
    } else {
      try {
        WorkspaceStoreInternals::clean_name(c.input, "EMPTY");
        // Reached only when nothing was thrown. Without it, a missing error would go unnoticed.
        ADD_FAILURE() << "no error for " << c.input.dump();
      } catch (const ValidationError& error) {
        EXPECT_EQ(std::string(error.what()), c.error);
      }
    }
  }
}

TEST(CleanPaperRefs, KeepsDistinctReferencesFromTheFirstEight) {
  Json papers = Json::array();
  for (int i = 0; i < 10; ++i) papers.push_back({{"id", "id" + std::to_string(i)}, {"title", "T" + std::to_string(i)}});
  Json refs = WorkspaceStoreInternals::clean_paper_refs(papers);
  ASSERT_EQ(refs.size(), 8u);
  EXPECT_EQ(refs[7]["paper_id"], "id7");

  // The second entry repeats the first one's doi in another case and goes, though its title
  // differs. The string and the blank title identify nothing. The last entry stays although "B"
  // came before, because that one is identified by its address. Three remain.
  Json dupes = Json::parse(R"([
    {"paper_id": " p1 ", "doi": "10.1/ABC", "title": "  A   title ", "year": 2020},
    {"doi": "10.1/abc", "title": "Other"},
    "not an object",
    {"detail_url": " https://x.org/a ", "title": "B"},
    {"title": "   "},
    {"title": "b"}
  ])");
  Json cleaned = WorkspaceStoreInternals::clean_paper_refs(dupes);
  ASSERT_EQ(cleaned.size(), 3u);
  // Text is trimmed, the year becomes a string, and a missing address is stored as empty text, so
  // the reference has all five fields.
  EXPECT_EQ(cleaned[0],
            Json::parse(R"({"paper_id":"p1","doi":"10.1/ABC","title":"A title","year":"2020","detail_url":""})"));
  EXPECT_EQ(cleaned[1]["detail_url"], "https://x.org/a");
  EXPECT_EQ(cleaned[2]["title"], "b");
  EXPECT_EQ(WorkspaceStoreInternals::clean_paper_refs(Json("x")), Json::array());
}

TEST(Lookups, ReportTheMissingRecord) {
  // The course has no notes and the project no research tasks, so the lookups below also meet
  // missing lists.
  Json doc = Json::parse(R"([{"id":"p","courses":[{"id":"c"}]}])");
  auto message_of = [](auto&& f) {
    try {
      f();
    } catch (const ValidationError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message_of([&] { WorkspaceStoreInternals::project(doc, "x"); }), "找不到该项目，请刷新后重试");
  EXPECT_EQ(message_of([&] { WorkspaceStoreInternals::course(doc[0], "x"); }), "找不到该课程，请刷新后重试");
  EXPECT_EQ(message_of([&] { WorkspaceStoreInternals::note(doc[0]["courses"][0], "x"); }),
            "找不到该笔记，请刷新后重试");
  EXPECT_EQ(message_of([&] { WorkspaceStoreInternals::research_task(doc[0], "x"); }), "找不到该研究任务，请刷新后重试");
  // A failed lookup still has an effect: it puts an empty array where the list was missing. Left
  // alone, the field would read as null here.
  EXPECT_EQ(doc[0]["courses"][0]["notes"], Json::array());
  EXPECT_EQ(doc[0]["research_tasks"], Json::array());
  // The lookup returns a reference into the document, not a copy, which is why the tests can edit
  // a record through it and then write the whole document.
  EXPECT_EQ(&WorkspaceStoreInternals::course(doc[0], "c"), &doc[0]["courses"][0]);
}
