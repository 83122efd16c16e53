// Papers saved in a project and the access queue.
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

// Authors, abstract and doi are padded to show trimming. The doi is the same in every result, so
// it can't be what tells two papers apart. The year is Json so that a case can give it as a number
// or as text.
Json result(const std::string& title, const std::string& detail_url = "", const Json& year = 2024,
            const std::string& journal = "Journal") {
  return {{"title", title},       {"authors", " A. Author "}, {"journal", journal}, {"year", year},
          {"abstract", " 摘要 "}, {"detail_url", detail_url}, {"doi", " 10.1/x "},  {"source", "crossref"}};
}

struct PapersTest : CourseFixture {
  // The raw file text, timestamps included, so comparing two snapshots reveals even a rewrite that
  // changes nothing but a time.
  std::string workspace_text() { return read_text(data / "workspace.json"); }
  Json papers() { return project()["papers"]; }
  // Relies on new papers being appended, as it takes the id of the last one. The paper must not
  // duplicate a saved one, or add_paper returns false and the expectation fails.
  std::string add(const Json& paper, const std::string& course = "") {
    EXPECT_TRUE(store.add_paper(project_id, course, paper));
    return papers().back()["id"].get<std::string>();
  }
  // Queue items as the project wizard leaves them: linked to a saved paper by its id.
  void seed_queue(const std::vector<std::string>& paper_ids) {
    // Edits the document directly, because the tests need waiting items without going through the
    // wizard. The queue reference points into doc, so it is used only inside this callback.
    WorkspaceStoreInternals::change(store, [&](Json& doc) {
      Json& queue = WorkspaceStoreInternals::project(doc, project_id)["paper_access_queue"];
      for (const std::string& id : paper_ids) {
        queue.push_back({{"paper_key", "title:" + id},
                         {"paper_id", id},
                         {"title", "T"},
                         {"doi", ""},
                         {"detail_url", ""},
                         {"reason", "需要手动获取全文"},
                         {"status", "waiting"}});
      }
    });
  }
  // Gives the id of the first file in the course, so it fits a test that imports a single file.
  std::string add_file() {
    fs::path source = dir / "paper.pdf";
    write_text(source, "%PDF");
    store.add_files(project_id, course_id, {source.string()});
    return course()["files"][0]["id"].get<std::string>();
  }
  Json queue() { return project()["paper_access_queue"]; }
};

}  // namespace

TEST_F(PapersTest, AddingSavesACleanCopy) {
  // Line breaks and tabs count as blanks: the title comes out as "Deep learning for all".
  Json paper = result("  Deep \n\n learning\tfor   all  ", " https://x.org/a ");
  ASSERT_TRUE(store.add_paper(project_id, course_id, paper));
  Json p = papers()[0];
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "title", "authors", "journal", "year", "abstract",
                                            "detail_url", "doi", "source", "course_id", "ai_status", "added_at"}));
  EXPECT_EQ(p["id"].get<std::string>().size(), 32u);
  // With an address present, the trimmed address itself is the key that later duplicates are
  // compared by.
  EXPECT_EQ(p["key"], "https://x.org/a");
  EXPECT_EQ(p["title"], "Deep learning for all");
  EXPECT_EQ(p["authors"], "A. Author");
  // Given as the number 2024 and stored as text, which lets a year compare equal whichever way a
  // source delivers it.
  EXPECT_EQ(p["year"], "2024");
  EXPECT_EQ(p["abstract"], "摘要");
  EXPECT_EQ(p["doi"], "10.1/x");
  EXPECT_EQ(p["course_id"], course_id);
  EXPECT_EQ(p["ai_status"], "未总结");
  // The field is absent, not empty, until attach_paper_file sets it.
  EXPECT_FALSE(p.contains("access_status"));
  EXPECT_EQ(project()["updated_at"], p["added_at"]);
}

// A paper with an address is identified by that alone, so titles A and B at one address are the
// same paper. Without an address, title, journal and year count together.
TEST_F(PapersTest, DuplicatesAreToldApartByKey) {
  struct Case {
    const char* what;
    Json first, second;
    bool second_added;
  };
  // Case is ignored beyond ASCII, as Ä and ä match. In titles, runs of blanks are also collapsed
  // before comparing, so "Title  One" equals "title one".
  const Case cases[] = {
      {"same address", result("A", "https://x.org/A"), result("B", "https://x.org/A"), false},
      {"address in other case", result("A", "https://X.org/Ä"), result("A", " https://x.org/ä "), false},
      {"no address, same title, journal and year", result("Title  One", "", 2023), result("title one", "", 2023),
       false},
      {"no address, other year", result("A", "", 2023), result("A", "", 2024), true},
      {"no address, year as text and number", result("A", "", 2023), result("A", "", "2023"), false},
      {"no address, other journal", result("A", "", 2023, "J1"), result("A", "", 2023, "J2"), true},
      // The journal is not trimmed in the key.
      {"no address, journal with a blank", result("A", "", 2023, "J"), result("A", "", 2023, "J "), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with no papers; otherwise title A from an earlier case could make a later
    // first add a duplicate.
    WorkspaceStoreInternals::change(
        store, [&](Json& doc) { WorkspaceStoreInternals::project(doc, project_id)["papers"] = Json::array(); });
    ASSERT_TRUE(store.add_paper(project_id, "", c.first));
    // Taken after the first add, so the comparison below covers just the second one.
    std::string before = workspace_text();
    EXPECT_EQ(store.add_paper(project_id, "", c.second), c.second_added);
    EXPECT_EQ(papers().size(), c.second_added ? 2u : 1u);
    if (!c.second_added) {
      // A duplicate is reported by the return value false, not by an error, and the file is not
      // touched.
      EXPECT_EQ(workspace_text(), before);
    }
  }
}

// Every failing call must leave the file identical byte for byte, so nothing may be written before
// all checks have passed.
TEST_F(PapersTest, FailuresWriteNothing) {
  std::string other_project = store.create_project(Json("Other"));
  std::string other_course = store.create_course(other_project, Json("C2"));
  std::string paper_id = add(result("P"));
  seed_queue({paper_id});
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  // The calls are stored as lambdas and run one by one in the loop. Blank title and blank id are
  // paired with an unknown project to show that the input is checked first. The foreign course
  // does exist, but is looked up only within the given project.
  const Case cases[] = {
      {"blank title", [&] { store.add_paper("nope", "", result(" \n ")); }, "论文缺少标题，无法加入学习空间"},
      {"not an object", [&] { store.add_paper(project_id, "", Json("x")); }, "论文缺少标题，无法加入学习空间"},
      {"unknown project", [&] { store.add_paper("nope", "", result("Q")); }, "找不到该项目，请刷新后重试"},
      {"course of another project", [&] { store.add_paper(project_id, other_course, result("Q")); },
       "找不到该课程，请刷新后重试"},
      {"delete unknown paper", [&] { store.delete_paper(project_id, "nope"); }, "找不到该课程论文，请刷新后重试"},
      {"attach to unknown paper", [&] { store.attach_paper_file(project_id, "nope", "f"); }, "找不到该论文"},
      {"attach unknown file", [&] { store.attach_paper_file(project_id, paper_id, "nope"); }, "找不到已导入的论文文件"},
      {"dismiss blank id", [&] { store.dismiss_paper_access_item("nope", " \t "); }, "找不到要移除的待补全文记录"},
      {"dismiss unknown item", [&] { store.dismiss_paper_access_item(project_id, "nope"); },
       "待补全文记录已不存在，请刷新后重试"},
      {"clear unknown project", [&] { store.clear_paper_access_queue("nope"); }, "找不到该项目，请刷新后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh snapshot for each case ties an unwanted write to the call that caused it.
    std::string before = workspace_text();
    EXPECT_EQ(error_of(c.call), c.message);
    EXPECT_EQ(workspace_text(), before);
  }
}

// Removing a paper does not touch the queue, so a queue item may carry the id of a paper that no
// longer exists. Code that follows paper_id has to allow for that.
TEST_F(PapersTest, DeletingLeavesItsQueueItem) {
  std::string kept = add(result("Kept"));
  std::string gone = add(result("Gone"));
  seed_queue({gone});
  store.delete_paper(project_id, gone);
  ASSERT_EQ(papers().size(), 1u);
  EXPECT_EQ(papers()[0]["id"], kept);
  EXPECT_EQ(queue().size(), 1u);
}

TEST_F(PapersTest, AttachingMarksOnlyTheLinkedQueueItems) {
  std::string file_id = add_file();
  std::string attached = add(result("A"));
  std::string other = add(result("B"));
  seed_queue({attached, other});
  // Updates two places in one call: the paper gets the file and its access fields, and queue items
  // with the same paper_id become attached with that file id.
  store.attach_paper_file(project_id, attached, file_id);
  Json p = papers()[0];
  EXPECT_EQ(p["file_id"], file_id);
  EXPECT_EQ(p["access_status"], "user_attached");
  EXPECT_EQ(p["fulltext_source"], "user_download");
  EXPECT_EQ(p["updated_at"], project()["updated_at"]);
  // The second item belongs to the other paper and must stay waiting, without a file_id field.
  Json q = queue();
  EXPECT_EQ(q[0]["status"], "attached");
  EXPECT_EQ(q[0]["file_id"], file_id);
  EXPECT_EQ(q[1]["status"], "waiting");
  EXPECT_FALSE(q[1].contains("file_id"));
  EXPECT_FALSE(papers()[1].contains("file_id"));
}

TEST_F(PapersTest, DismissingRemovesTheItemOnce) {
  std::string paper_id = add(result("A"));
  std::string other = add(result("B"));
  seed_queue({paper_id, other});
  // The id is trimmed before the search, so the padded form still finds the item.
  store.dismiss_paper_access_item(project_id, "  " + paper_id + " ");
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["paper_id"], other);
  EXPECT_EQ(papers().size(), 2u);
  // The paper itself is still saved, but its queue item is gone, so a second dismissal is an
  // error.
  EXPECT_EQ(error_of([&] { store.dismiss_paper_access_item(project_id, paper_id); }),
            "待补全文记录已不存在，请刷新后重试");
}

// Unlike dismissing a single item, clearing succeeds when there is nothing to remove. The field
// stays as an empty array.
TEST_F(PapersTest, ClearingEmptiesTheQueueEvenWhenEmpty) {
  seed_queue({add(result("A"))});
  store.clear_paper_access_queue(project_id);
  EXPECT_EQ(queue(), Json::array());
  EXPECT_EQ(error_of([&] { store.clear_paper_access_queue(project_id); }), "");
  EXPECT_EQ(papers().size(), 1u);
}
