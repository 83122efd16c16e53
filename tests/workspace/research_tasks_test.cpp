// Research tasks and their evidence.
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

struct ResearchTasksTest : CourseFixture {
  std::string workspace_text() { return read_text(data / "workspace.json"); }
  // The empty course id makes a task without a course, stored as null. Null papers mean no
  // references.
  std::string create(const std::string& title = "任务", const Json& papers = nullptr) {
    return store.create_research_task(project_id, Json(title), Json("问题？"), "", papers);
  }
  // Evidence is not checked for repeats, so a test can call this with the defaults several times
  // and get a new record each time.
  std::string add_evidence(const std::string& task_id, const std::string& quote = "原文",
                           const Json& source = {{"title", "论文"}}, const Json& scope = "abstract") {
    return store.add_evidence(project_id, task_id, Json(quote), source, scope);
  }
  Json tasks() { return project()["research_tasks"]; }
  // tasks() returns by value and the loop keeps that value alive until it ends; the match is
  // returned as a copy. An unknown id gives null.
  Json task(const std::string& id) {
    for (const Json& t : tasks())
      if (t["id"] == id) return t;
    return nullptr;
  }
  Json evidence() { return project()["evidence"]; }
};

// Papers p0, p1 and so on with the dois 10.1/0, 10.1/1 and so on, all distinct until a test
// changes them.
Json papers_with_doi(int count) {
  Json papers = Json::array();
  for (int i = 0; i < count; ++i)
    papers.push_back({{"id", "p" + std::to_string(i)}, {"doi", "10.1/" + std::to_string(i)}});
  return papers;
}

}  // namespace

TEST_F(ResearchTasksTest, CreatingPutsTheNewestFirst) {
  std::string first = create();
  // Title and question are both trimmed and their inner blanks collapsed, line breaks included, so
  // the question becomes one line.
  std::string id = store.create_research_task(project_id, Json("  研究   任务 "), Json(" 为什么\n\n天是蓝的 "),
                                              course_id, papers_with_doi(2));
  // Index 0 is the task created last: new tasks go to the front, unlike projects and papers, which
  // are appended.
  Json t = tasks()[0];
  EXPECT_EQ(t["id"], id);
  EXPECT_EQ(tasks()[1]["id"], first);
  std::vector<std::string> keys;
  for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "question", "status", "course_id", "paper_refs",
                                            "evidence_ids", "outputs", "next_action", "created_at", "updated_at"}));
  EXPECT_EQ(t["title"], "研究 任务");
  EXPECT_EQ(t["question"], "为什么 天是蓝的");
  EXPECT_EQ(t["status"], "active");
  EXPECT_EQ(t["course_id"], course_id);
  EXPECT_EQ(t["paper_refs"].size(), 2u);
  // The paper's id is stored in the reference under the name paper_id.
  EXPECT_EQ(t["paper_refs"][0]["paper_id"], "p0");
  EXPECT_EQ(t["next_action"], "从检索结果中选择论文并保存证据");
  // The first task was created with an empty course id, which is stored as null and not as empty
  // text.
  EXPECT_EQ(tasks()[1]["course_id"], nullptr);
  EXPECT_EQ(project()["updated_at"], t["created_at"]);
}

// The list is cut to eight before repeats are removed, so a repeat is not made up for by a later
// paper. Of p0 to p7, two share a doi when case is ignored, which leaves 7; removing repeats first
// would have given 8.
TEST_F(ResearchTasksTest, PaperReferencesComeFromTheFirstEightDistinct) {
  Json papers = papers_with_doi(10);
  papers[1]["doi"] = "10.1/P0";
  papers[0]["doi"] = "10.1/p0";
  std::string id = create("任务", papers);
  EXPECT_EQ(task(id)["paper_refs"].size(), 7u);
}

TEST_F(ResearchTasksTest, FailuresWriteNothing) {
  std::string other_project = store.create_project(Json("Other"));
  std::string other_course = store.create_course(other_project, Json("C2"));
  std::string task_id = create();
  // One character over the limit of 500 that applies when a task is created.
  std::string q501(501, 'q');
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  // An unknown project or task next to a bad text shows that texts are checked before lookups. For
  // evidence the quote comes first, then the source, then the records. In an update, null means
  // "leave this field", so the blank question is the sole change asked for there.
  const Case cases[] = {
      {"blank title", [&] { store.create_research_task("nope", Json("  "), Json("q")); }, "请输入研究任务名称"},
      {"long title", [&] { store.create_research_task("nope", Json(std::string(81, 't')), Json("q")); },
       "名称不能超过 80 个字符"},
      {"blank question", [&] { store.create_research_task("nope", Json("t"), Json(" \n ")); }, "请输入研究问题"},
      {"long question", [&] { store.create_research_task("nope", Json("t"), Json(q501)); },
       "研究问题不能超过 500 个字符"},
      {"unknown project", [&] { store.create_research_task("nope", Json("t"), Json("q")); },
       "找不到该项目，请刷新后重试"},
      {"course of another project", [&] { store.create_research_task(project_id, Json("t"), Json("q"), other_course); },
       "找不到该课程，请刷新后重试"},
      {"update unknown task", [&] { store.update_research_task(project_id, "nope", Json("t")); },
       "找不到该研究任务，请刷新后重试"},
      {"update to a blank title", [&] { store.update_research_task(project_id, task_id, Json(" ")); },
       "请输入研究任务名称"},
      {"update to a blank question", [&] { store.update_research_task(project_id, task_id, nullptr, Json("  ")); },
       "研究问题不能为空"},
      // The title is valid and comes first: it must not be kept when a later field fails.
      {"update with a foreign course",
       [&] { store.update_research_task(project_id, task_id, Json("新"), nullptr, nullptr, Json(other_course)); },
       "找不到该课程，请刷新后重试"},
      {"delete unknown task", [&] { store.delete_research_task(project_id, "nope"); },
       "找不到该研究任务，请刷新后重试"},
      {"blank quote", [&] { store.add_evidence("nope", "nope", Json("  "), Json::object()); },
       "请选择或输入要保存的证据原文"},
      {"source not an object", [&] { store.add_evidence("nope", "nope", Json("q"), Json("论文")); }, "证据来源无效"},
      {"source with only an address",
       [&] {
         // An address and a paper id together do not count as naming a source; title and doi are
         // among the fields that do, as the other tests show.
         store.add_evidence("nope", "nope", Json("q"), {{"detail_url", "https://x.org"}, {"paper_id", "p"}});
       },
       "证据缺少可识别的来源"},
      {"source with blank title",
       [&] {
         // The title is trimmed before it is judged, so blanks count as no title at all.
         store.add_evidence("nope", "nope", Json("q"), {{"title", "  "}});
       },
       "证据缺少可识别的来源"},
      {"evidence for unknown task",
       [&] {
         // Quote and source are valid here, so the call gets as far as looking up the task.
         store.add_evidence(project_id, "nope", Json("q"), {{"title", "T"}});
       },
       "找不到该研究任务，请刷新后重试"},
      {"delete unknown evidence", [&] { store.delete_evidence(project_id, "nope"); }, "找不到该证据，请刷新后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = workspace_text();
    EXPECT_EQ(error_of(c.call), c.message);
    // Covers the update with a valid title as well: had the title been saved before the course was
    // checked, the file would differ.
    EXPECT_EQ(workspace_text(), before);
  }
}

TEST_F(ResearchTasksTest, UpdatingChangesOnlyTheGivenFields) {
  std::string id = create("任务", papers_with_doi(2));
  Json before = task(id);
  // An update cuts a question that is too long, 501 characters to 500, where creating a task with
  // the same text is refused.
  store.update_research_task(project_id, id, nullptr, Json(std::string(501, 'q')));
  Json after = task(id);
  EXPECT_EQ(after["question"], std::string(500, 'q'));
  EXPECT_EQ(after["title"], before["title"]);
  EXPECT_EQ(after["paper_refs"], before["paper_refs"]);
  EXPECT_EQ(project()["updated_at"], after["updated_at"]);

  // An empty list removes the paper references, while the null in the call above kept them. The
  // next action is trimmed and then cut to 240 characters.
  store.update_research_task(project_id, id, Json(" 新 名 "), nullptr, nullptr, Json(course_id), Json::array(),
                             Json("  " + std::string(300, 'n')));
  after = task(id);
  EXPECT_EQ(after["title"], "新 名");
  EXPECT_EQ(after["course_id"], course_id);
  EXPECT_EQ(after["paper_refs"], Json::array());
  EXPECT_EQ(after["next_action"], std::string(240, 'n'));

  // Empty text detaches the task from its course. Null can't do that, because it stands for "no
  // change".
  store.update_research_task(project_id, id, nullptr, nullptr, nullptr, Json(""));
  EXPECT_EQ(task(id)["course_id"], nullptr);
}

TEST_F(ResearchTasksTest, UnknownStatusesBecomeActive) {
  std::string id = create();
  // Status names must match exactly: upper case and a number both end as active, without an error.
  const std::pair<Json, std::string> cases[] = {
      {"paused", "paused"}, {"archived", "archived"}, {"completed", "completed"},
      {"done", "active"},   {"PAUSED", "active"},     {3, "active"},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given.dump());
    // Put back to paused before each case, so a result of active proves that the value was written
    // and not just left from before.
    store.update_research_task(project_id, id, nullptr, nullptr, Json("paused"));
    store.update_research_task(project_id, id, nullptr, nullptr, given);
    EXPECT_EQ(task(id)["status"], stored);
  }
}

TEST_F(ResearchTasksTest, EvidenceIsCleanedAndLinkedNewestFirst) {
  std::string id = create();
  // The source mixes good fields with an empty title, a null file_id and an unknown field. What
  // makes it acceptable is note_id, as an address and a paper id alone are refused in
  // FailuresWriteNothing.
  Json source = {{"note_id", " n1 "}, {"title", ""},        {"detail_url", " https://x.org "},
                 {"paper_id", "p"},   {"file_id", nullptr}, {"extra", "dropped"}};
  // The quote is trimmed before it is cut to 20000 characters; cutting first would count the two
  // leading blanks and leave 19998.
  std::string first = store.add_evidence(project_id, id, Json("  " + std::string(20001, 'x') + " "), source,
                                         Json("pdf"), Json(" p. 3 "), Json(" 备注 "));
  std::string second = add_evidence(id, "第二", {{"doi", "10.1/x"}}, "fulltext");
  Json items = evidence();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], second);
  Json e = items[1];
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "task_id", "quote", "source", "scope", "locator", "note",
                                            "created_at", "updated_at"}));
  EXPECT_EQ(e["task_id"], id);
  EXPECT_EQ(e["quote"], std::string(20000, 'x'));
  // Compared as text so that the order of the keys is checked too. It is the store's own order,
  // not that of the input, and fields that are empty, null or unknown are left out.
  EXPECT_EQ(e["source"].dump(), R"({"paper_id":"p","detail_url":"https://x.org","note_id":"n1"})");
  // "pdf" is not an accepted scope and falls back to abstract, whereas "fulltext" on the second
  // item is kept.
  EXPECT_EQ(e["scope"], "abstract");
  EXPECT_EQ(e["locator"], "p. 3");
  EXPECT_EQ(e["note"], "备注");
  EXPECT_EQ(items[0]["scope"], "fulltext");
  // The task lists its evidence ids newest first, the same order as the project's evidence.
  EXPECT_EQ(task(id)["evidence_ids"], Json::array({second, first}));
  // Adding evidence also counts as a change to the task and carries the same time.
  EXPECT_EQ(task(id)["updated_at"], items[0]["created_at"]);
}

// The advice changes when the third piece is added: one and two ask for more evidence, three asks
// for a conclusion.
TEST_F(ResearchTasksTest, NextActionFollowsTheEvidenceCount) {
  std::string id = create();
  add_evidence(id);
  EXPECT_EQ(task(id)["next_action"], "继续保存支持研究问题的证据");
  add_evidence(id);
  EXPECT_EQ(task(id)["next_action"], "继续保存支持研究问题的证据");
  std::string third = add_evidence(id);
  EXPECT_EQ(task(id)["next_action"], "整理证据并形成研究结论");
  store.delete_evidence(project_id, third);
  EXPECT_EQ(task(id)["evidence_ids"].size(), 2u);
  // Deleting does not work the advice out again: with two pieces left, the text for three stays.
  EXPECT_EQ(task(id)["next_action"], "整理证据并形成研究结论");
}

TEST_F(ResearchTasksTest, DeletingATaskTakesOnlyItsEvidence) {
  std::string gone = create("走");
  std::string kept = create("留");
  // The evidence of the two tasks is interleaved, a and c around b, so deletion has to pick
  // records by task and can't just drop a run of neighbours.
  add_evidence(gone, "a");
  std::string kept_evidence = add_evidence(kept, "b");
  add_evidence(gone, "c");
  store.delete_research_task(project_id, gone);
  ASSERT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks()[0]["id"], kept);
  ASSERT_EQ(evidence().size(), 1u);
  EXPECT_EQ(evidence()[0]["id"], kept_evidence);
}

TEST_F(ResearchTasksTest, ContextSelectsATaskAndItsFullQuotes) {
  Json empty = store.get_research_context(project_id);
  // A project without tasks is not an error when no task is asked for; the same three keys come
  // back, with null and empty lists.
  EXPECT_EQ(empty.dump(), R"({"task":null,"tasks":[],"evidence":[]})");

  std::string older = create("旧");
  std::string newer = create("新");
  // Long enough to show that the context carries whole quotes and not shortened ones.
  std::string long_quote(200, 'q');
  std::string a = add_evidence(older, long_quote);
  add_evidence(newer, "新的证据");
  std::string b = add_evidence(older, "第二条");

  Json context = store.get_research_context(project_id);
  // With no task id the newest task is chosen. The last evidence was added to the older one, so
  // creation order decides and not recent activity.
  EXPECT_EQ(context["task"]["id"], newer);
  // The list still holds both tasks, while the evidence is limited to the selected one.
  EXPECT_EQ(context["tasks"].size(), 2u);
  ASSERT_EQ(context["evidence"].size(), 1u);

  context = store.get_research_context(project_id, older);
  EXPECT_EQ(context["task"]["id"], older);
  ASSERT_EQ(context["evidence"].size(), 2u);
  EXPECT_EQ(context["evidence"][0]["id"], b);
  EXPECT_EQ(context["evidence"][1]["id"], a);
  EXPECT_EQ(context["evidence"][1]["quote"], long_quote);

  EXPECT_EQ(error_of([&] { store.get_research_context(project_id, "nope"); }), "找不到该研究任务，请刷新后重试");
  EXPECT_EQ(error_of([&] { store.get_research_context("nope"); }), "找不到该项目，请刷新后重试");
}
