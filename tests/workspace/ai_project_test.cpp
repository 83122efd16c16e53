// Applying a project blueprint: the wizard's whole project written in one change.
#include <gmock/gmock.h>

#include <regex>

#include "core/text.h"
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

// The search layer's identity key, as far as these tests need it: the DOI, else the title.
std::string identity(const Json& paper) {
  // The prefix keeps DOIs and titles apart: "10.1/G" gives "doi:10.1/g", while a paper without DOI
  // titled "Untied" gives "title:untied".
  std::string doi = text::trim(json_text(paper.value("doi", Json())));
  if (!doi.empty()) return "doi:" + text::casefold(doi);
  return "title:" + text::casefold(json_text(paper.value("title", Json())));
}

// The score is a Json value rather than a number so that a test can also pass a wrong type, such
// as the string "high".
Json paper(const std::string& title, const std::string& doi, const std::string& course_name, const Json& score = 80) {
  return {{"title", title},
          {"doi", doi},
          {"authors", "A. Author"},
          {"journal", "J"},
          {"year", "2024"},
          {"abstract", "摘要"},
          {"detail_url", ""},
          {"source", "Crossref"},
          {"course_name", course_name},
          {"match_score", score},
          {"match_reason", "核心词命中标题"},
          {"access_status", "open_access"}};
}

// The key has the form identity() returns, prefix included. There is no paper_id here: the store
// adds it when it finds the paper.
Json queue_item(const std::string& key) {
  return {{"paper_key", key}, {"title", "T"},         {"doi", ""},
          {"detail_url", ""}, {"reason", "需要确认"}, {"status", "waiting"}};
}

struct AiProjectTest : ::testing::Test {
  // Declaration order matters: data is built from dir and store from data. Destruction runs in
  // reverse, so the store is gone before its folder is removed.
  TempDir dir;
  fs::path data = dir / "data";
  WorkspaceStore store{data / "workspace.json"};

  // The defaults are empty values of the expected kind, so a test names only the inputs it is
  // about. identity goes along as the callback that gives papers their keys.
  Json apply(const Json& blueprint, const Json& brief = Json::object(), const Json& papers = Json::array(),
             const Json& queue = Json::array(), const Json& statement = Json::object(),
             const Json& materials = Json::object()) {
    return store.apply_ai_project_blueprint(blueprint, brief, papers, queue, statement, materials, identity);
  }
  // The project the summary names, as stored.
  Json project(const Json& summary) {
    // The result is returned by value, so it stays valid after this local document is gone.
    Json doc = store.get_all();
    return WorkspaceStoreInternals::project(doc, summary["project_id"].get<std::string>());
  }
  std::string document() { return read_text(data / "workspace.json"); }
};

// Each item must be an object with a string under the key. Order is kept, so comparing the result
// also checks the order of the list.
std::vector<std::string> names_of(const Json& list, const char* key = "name") {
  std::vector<std::string> names;
  for (const Json& item : list) names.push_back(item[key].get<std::string>());
  return names;
}

}  // namespace

TEST_F(AiProjectTest, WritesTheWholeProjectInOneChange) {
  // Puts a document on disk first. The blueprint's write then has something to back up, and a
  // second write would show as .bak2.
  store.create_project(Json("Existing"));
  // Good entries are mixed with ones to be cleaned or dropped: a title with outer spaces and a
  // tab, a blank question, a blank topic, a milestone that is a string and a task with a blank
  // title.
  Json blueprint = {
      {"title", "  图神经网络\t入门 "},
      {"summary", "两周内读完核心论文"},
      {"research_questions", {"  GNN 为什么有效？ ", " ", "何时失效？"}},
      {"milestones",
       {{{"title", "初筛"}, {"due_date", "2025-03-01"}, {"deliverable", "论文清单"}}, "skip", Json::object()}},
      {"courses",
       {{{"name", "基础"}, {"objective", "掌握概念"}, {"topics", {"消息传递", " ", "图卷积"}}},
        {{"name", "应用"}, {"priority", "高"}}}},
      {"tasks", {{{"title", "读综述"}, {"description", "先读两篇"}, {"course_name", "应用"}}, {{"title", " "}}}}};
  Json brief = {{"purpose", " 理解 GNN "},
                {"goals", {"读论文", "", "写总结"}},
                {"weekly_hours", 6.5},
                {"start_date", "2025-02-01"}};
  // The second paper has neither DOI nor course name, so it must be keyed by its title and fall to
  // the first course. Its score is the helper's default of 80.
  Json papers = {paper("Graph Networks", "10.1/G", "基础", 91), paper("Untied", "", "")};
  Json statement = {{"statement", "先读后写"}, {"warning", "仅基于摘要"}};
  // The card refers to the paper in lower case while the paper itself says "10.1/G", so the link
  // depends on the folded identity key.
  Json card = {{"front", "Q1"}, {"back", "A1"}, {"source_paper_id", "doi:10.1/g"}};
  // The spaces around the course name must not prevent the match with the course "基础".
  Json material = {{"course_name", " 基础 "},
                   {"note_title", "基础导读"},
                   {"note_body", "从消息传递开始"},
                   {"cards", Json::array({card})}};
  Json materials = {{"courses", Json::array({material})}};

  Json summary = apply(blueprint, brief, papers, Json::array({queue_item("doi:10.1/g")}), statement, materials);

  // One write: the document before it is the only backup.
  EXPECT_TRUE(fs::exists(data / "workspace.json.bak1"));
  EXPECT_FALSE(fs::exists(data / "workspace.json.bak2"));
  // The id is generated, so it is taken from the summary itself. The task count is 1 because the
  // blank-titled task is dropped, and the only flashcard is the material's, although the first
  // course also has two topics.
  Json expected_summary = {{"project_id", summary["project_id"]},
                           {"project_name", "图神经网络 入门"},
                           {"paper_count", 2},
                           {"course_count", 2},
                           {"access_queue_count", 1},
                           {"task_count", 1},
                           {"flashcard_count", 1}};
  EXPECT_EQ(summary, expected_summary);

  Json p = project(summary);
  EXPECT_EQ(p["name"], "图神经网络 入门");
  EXPECT_EQ(p["purpose"], "理解 GNN");
  EXPECT_EQ(p["goals"], Json({"读论文", "写总结"}));
  EXPECT_EQ(p["weekly_hours"], 6.5);
  // The brief gives no expected output, so this is the default.
  EXPECT_EQ(p["expected_output"], "研究报告");
  EXPECT_EQ(p["orchestration_status"], "completed");
  // The blueprint is stored as it was given, with its blanks and the "skip" entry; only the fields
  // derived from it are cleaned.
  EXPECT_EQ(p["ai_blueprint"], blueprint);
  EXPECT_EQ(p["learning_statement"], statement);
  EXPECT_EQ(names_of(p["courses"]), std::vector<std::string>({"基础", "应用"}));

  Json& basics = p["courses"][0];
  // The blueprint sets no priority for this course, so it gets the default; the second course
  // keeps its own "高".
  EXPECT_EQ(basics["priority"], "中");
  EXPECT_EQ(basics["topics"], Json({"消息传递", "图卷积"}));
  EXPECT_EQ(basics["ai_generated"], true);
  // The project plan is written once, into the first course, ahead of that course's own guide. The
  // second course therefore has its guide at index 0.
  ASSERT_EQ(basics["notes"].size(), 2u);
  EXPECT_EQ(basics["notes"][0]["title"], "AI 项目总纲与执行计划");
  // The empty milestone object is kept under a placeholder name with no date or deliverable, while
  // the "skip" string leaves no line.
  EXPECT_EQ(basics["notes"][0]["body"],
            "# 图神经网络 入门\n\n两周内读完核心论文\n\n## 核心研究问题\n- GNN 为什么有效？\n- 何时失效？\n\n"
            "## AI 学习声明\n先读后写\n\n> 证据范围：仅基于摘要\n\n## 里程碑\n- 初筛（2025-03-01）：论文清单\n- "
            "未命名里程碑：");
  EXPECT_EQ(basics["notes"][0]["tags"], Json({"AI生成", "项目总纲"}));
  const Json& guide = basics["notes"][1];
  EXPECT_EQ(guide["title"], "基础导读");
  EXPECT_EQ(
      guide["body"],
      "# 基础\n\n从消息传递开始\n\n## 建议先掌握\n- 消息传递\n- 图卷积\n\n## 已关联论文\n- Graph Networks（匹配度 "
      "91%）\n- "
      "Untied（匹配度 80%）");
  EXPECT_EQ(guide["tags"], Json({"AI生成", "优先级:中"}));
  // The guide refers to the ids of the stored records, not to the wizard's keys, in the order of
  // the papers.
  EXPECT_EQ(guide["source"]["paper_ids"], Json({p["papers"][0]["id"], p["papers"][1]["id"]}));

  Json& applied = p["courses"][1];
  // No material names this course, so title and body are built from the course itself. The missing
  // objective becomes "待补充".
  EXPECT_EQ(applied["notes"][0]["title"], "应用 · AI 学习指引");
  EXPECT_EQ(applied["notes"][0]["body"], "# 应用\n\n课程目标：待补充");
  EXPECT_EQ(applied["notes"][0]["tags"], Json({"AI生成", "优先级:高"}));
  // The task names "应用" and so lands in the second course rather than the first.
  ASSERT_EQ(applied["tasks"].size(), 1u);
  EXPECT_EQ(applied["tasks"][0]["title"], "读综述");
  EXPECT_EQ(applied["tasks"][0]["ai_generated"], true);

  // A stored key is the lower-case DOI without the "doi:" prefix, or the lower-case title. It
  // differs from the identity key, which is why the queue link below has to be resolved through
  // the callback.
  EXPECT_EQ(p["papers"][0]["key"], "10.1/g");
  EXPECT_EQ(p["papers"][0]["course_id"], basics["id"]);
  EXPECT_EQ(p["papers"][0]["match_score"], 91);
  EXPECT_EQ(p["papers"][0]["ai_status"], "未总结");
  EXPECT_EQ(p["papers"][1]["key"], "untied");
  EXPECT_EQ(p["paper_access_queue"][0]["paper_id"], p["papers"][0]["id"]);

  ASSERT_EQ(p["research_tasks"].size(), 1u);
  const Json& task = p["research_tasks"][0];
  // The first question that is not blank becomes the research task, trimmed, and the task is
  // attached to the first course with both papers as references.
  EXPECT_EQ(task["question"], "GNN 为什么有效？");
  EXPECT_EQ(task["course_id"], basics["id"]);
  EXPECT_EQ(task["paper_refs"].size(), 2u);
  EXPECT_EQ(task["paper_refs"][0]["paper_id"], p["papers"][0]["id"]);
}

TEST_F(AiProjectTest, ATakenTitleGetsTheLocalDateAndTime) {
  store.create_project(Json("Reading Group"));
  // Differs from the existing name in case and by a double space. It still counts as taken, and
  // the spaces are reduced to one before the suffix is added.
  Json summary = apply({{"title", "reading  group"}});
  // The clock is not fixed, so only the shape is checked: a date and four digits, as in "reading
  // group 2025-03-01 0930".
  EXPECT_THAT(summary["project_name"].get<std::string>(),
              ::testing::MatchesRegex("reading group [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{4}"));
  EXPECT_EQ(project(summary)["name"], summary["project_name"]);
  EXPECT_EQ(apply({{"title", "Other"}})["project_name"], "Other");
}

TEST_F(AiProjectTest, AFailureWritesNothing) {
  store.create_project(Json("Existing"));
  // The raw text is compared, so even a rewrite that only changed the formatting would be noticed.
  const std::string before = document();
  struct Case {
    const char* what;
    Json blueprint;
    Json papers;
    const char* message;
  };
  // Each case breaks one input and leaves the others valid. The course name and the score sit
  // below a valid title, so a project that was already partly built must not be left behind.
  const std::vector<Case> cases = {
      {"title of 81 characters", {{"title", std::string(81, 'x')}}, Json::array(), "名称不能超过 80 个字符"},
      {"course name of 81 characters",
       {{"title", "T"}, {"courses", {{{"name", std::string(81, 'x')}}}}},
       Json::array(),
       "名称不能超过 80 个字符"},
      {"blueprint not an object", Json::array(), Json::array(), "项目草案无效"},
      {"score not a number", {{"title", "T"}}, Json::array({paper("P", "", "", "high")}), "论文匹配度不是有效数字"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of([&] { apply(c.blueprint, Json::object(), c.papers); }), c.message);
    EXPECT_EQ(document(), before);
    EXPECT_EQ(store.get_all().size(), 1u);
  }
  // The accepted side of the limit: 80 characters pass where 81 failed above.
  EXPECT_EQ(apply({{"title", std::string(80, 'x')}})["project_name"], std::string(80, 'x'));
}

TEST_F(AiProjectTest, WithoutCoursesEverythingGoesToTheOverviewCourse) {
  // The only course entry is a string and is dropped, which leaves no course at all. The task
  // names no course and the paper names an unknown one, so both need the substitute course.
  Json summary = apply({{"title", "T"}, {"courses", {"not an object"}}, {"tasks", {{{"title", "任务"}}}}},
                       Json::object(), Json::array({paper("P", "", "无此课程")}));
  Json p = project(summary);
  ASSERT_EQ(p["courses"].size(), 1u);
  const Json& course = p["courses"][0];
  EXPECT_EQ(course["name"], "研究计划与资料地图");
  EXPECT_EQ(course["priority"], "高");
  EXPECT_EQ(course["objective"], "建立项目研究边界和资料地图");
  EXPECT_EQ(course["topics"], Json::array());
  EXPECT_EQ(names_of(course["notes"], "title"),
            std::vector<std::string>({"AI 项目总纲与执行计划", "研究计划与资料地图 · AI 学习指引"}));
  EXPECT_EQ(course["tasks"].size(), 1u);
  EXPECT_EQ(p["papers"][0]["course_id"], course["id"]);
  // Neither material cards nor topics: no cards.
  EXPECT_EQ(course["flashcards"], Json::array());
  EXPECT_EQ(summary["flashcard_count"], 0);
}

TEST_F(AiProjectTest, CoursesAndPapersAreMatchedIgnoringCase) {
  // "STATISTICS" repeats the first course in other case and is merged into it under the first
  // spelling, so "Methods" moves up to index 1.
  Json blueprint = {{"title", "T"},
                    {"courses", {{{"name", "Statistics"}}, {{"name", "STATISTICS"}}, {{"name", "Methods"}}}}};
  Json papers = {paper("One", "10.5/AbC", "methods"), paper("Two", "10.5/abc", "methods"),
                 paper("Three", "", "Nowhere"), paper("  ", "10.5/none", "methods")};
  Json p = project(apply(blueprint, Json::object(), papers));
  EXPECT_EQ(names_of(p["courses"]), std::vector<std::string>({"Statistics", "Methods"}));
  // The same DOI in other case is one record; a paper without title is passed over.
  EXPECT_EQ(names_of(p["papers"], "title"), std::vector<std::string>({"One", "Three"}));
  EXPECT_EQ(p["papers"][0]["course_id"], p["courses"][1]["id"]);
  // A course name that matches no course is the first course.
  EXPECT_EQ(p["papers"][1]["course_id"], p["courses"][0]["id"]);
}

TEST_F(AiProjectTest, QueueItemsAreKeptAndLinkedToTheirPaper) {
  // The queue has 33 entries: one string, the item for paper X and 31 others. The string does not
  // use up a place, so of the 32 objects the last two are cut.
  Json queue = Json::array({"not an object"});
  queue.push_back(queue_item("doi:10.7/x"));
  for (int i = 0; i < 31; ++i) queue.push_back(queue_item("title:other" + std::to_string(i)));
  Json summary = apply({{"title", "T"}}, Json::object(), Json::array({paper("X", "10.7/X", "")}), queue);
  Json p = project(summary);
  // Linked or not, the first 30 object items are kept and counted.
  EXPECT_EQ(summary["access_queue_count"], 30);
  ASSERT_EQ(p["paper_access_queue"].size(), 30u);
  // Item 0 is the one for X, since the string before it was skipped. The link holds although the
  // paper's DOI is written "10.7/X".
  EXPECT_EQ(p["paper_access_queue"][0]["paper_id"], p["papers"][0]["id"]);
  // An item without a known paper lacks the field altogether rather than holding null.
  EXPECT_FALSE(p["paper_access_queue"][1].contains("paper_id"));
}

TEST_F(AiProjectTest, MaterialCardsNameTheirPaperByAnyOfItsKeys) {
  // The papers belong to different courses, so a card of course C that names the paper in D shows
  // that the lookup stays within the card's own course.
  Json papers = {paper("Linked", "10.9/Lk", "C"), paper("Elsewhere", "10.9/else", "D")};
  struct Case {
    const char* source_paper_id;
    const char* paper_title;  // "" when the card keeps the id it was given
  };
  const std::vector<Case> cases = {
      {"10.9/Lk", "Linked"},      // the record's DOI
      {"10.9/lk", "Linked"},      // its key
      {"doi:10.9/lk", "Linked"},  // the identity key the wizard gives its inputs
      {"doi:10.9/else", ""},      // a paper of another course
      {"unknown", ""},
  };
  Json cards = Json::array();
  for (const Case& c : cases)
    cards.push_back({{"front", c.source_paper_id}, {"back", "B"}, {"source_paper_id", c.source_paper_id}});
  Json materials = {{"courses", {{{"course_name", "c"}, {"cards", cards}}}}};
  Json p = project(apply({{"title", "T"}, {"courses", {{{"name", "C"}}, {{"name", "D"}}}}}, Json::object(), papers,
                         Json::array(), Json::object(), materials));
  const Json& made = p["courses"][0]["flashcards"];
  ASSERT_EQ(made.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].source_paper_id);
    const Json& source = made[i]["source"];
    EXPECT_EQ(source["kind"], "ai_project_material");
    EXPECT_EQ(source["paper_title"], cases[i].paper_title);
    // An empty paper_title starts with the terminating zero and so counts as false: the card must
    // then keep the id it was given. Otherwise the id is that of the stored record.
    EXPECT_EQ(source["paper_id"], *cases[i].paper_title ? p["papers"][0]["id"] : Json(cases[i].source_paper_id));
    EXPECT_EQ(source["scope"], "abstract_only");
  }
}

TEST_F(AiProjectTest, CardsAreBounded) {
  Json topics = Json::array();
  for (int i = 1; i <= 10; ++i) topics.push_back("主题" + std::to_string(i));
  // The blank-fronted card comes first, to show that it is dropped before the limit counts: 20 of
  // 21 cards are usable and Q1 to Q15 remain.
  Json cards = Json::array({{{"front", " "}, {"back", "B"}}});
  for (int i = 1; i <= 20; ++i) cards.push_back({{"front", "Q" + std::to_string(i)}, {"back", "A"}});
  Json materials = {{"courses", {{{"course_name", "Carded"}, {"cards", cards}}}}};
  // Both courses have the same ten topics, but only the second has material cards, so any
  // difference in their flashcards comes from the material.
  Json summary =
      apply({{"title", "T"},
             {"courses", {{{"name", "Topics"}, {"topics", topics}}, {{"name", "Carded"}, {"topics", topics}}}}},
            Json::object(), Json::array(), Json::array(), Json::object(), materials);
  Json p = project(summary);
  // Topic cards only where no material card came: the first 8 topics.
  const Json& topic_cards = p["courses"][0]["flashcards"];
  ASSERT_EQ(topic_cards.size(), 8u);
  EXPECT_EQ(topic_cards[0]["front"], "“主题1”在本项目中需要解决什么问题？");
  EXPECT_EQ(topic_cards[0]["source"]["kind"], "ai_project_plan");
  EXPECT_EQ(topic_cards[7]["source"]["topic"], "主题8");
  const Json& material_cards = p["courses"][1]["flashcards"];
  ASSERT_EQ(material_cards.size(), 15u);
  EXPECT_EQ(material_cards[0]["front"], "Q1");
  // 8 topic cards and 15 material cards.
  EXPECT_EQ(summary["flashcard_count"], 23);
}

TEST_F(AiProjectTest, TheResearchQuestionFallsBackToPurposeThenName) {
  struct Case {
    Json blueprint;
    Json brief;
    const char* question;
  };
  // The first case also has a purpose, which must lose to the question. The second has an empty
  // question list, and the third has neither, which leaves the project name.
  const std::vector<Case> cases = {
      {{{"title", "A"}, {"research_questions", {" ", " 首要问题 "}}}, {{"purpose", "目的"}}, "首要问题"},
      {{{"title", "B"}, {"research_questions", Json::array()}}, {{"purpose", " 目的 "}}, "目的"},
      {{{"title", "C"}}, Json::object(), "C"},
  };
  // The cases share one store, so their titles differ: a repeated title would get a date suffix,
  // and the last case expects the bare name "C".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    Json p = project(apply(c.blueprint, c.brief));
    EXPECT_EQ(p["research_tasks"][0]["question"], c.question);
    EXPECT_EQ(p["research_tasks"][0]["title"], "AI 项目研究主线");
    EXPECT_EQ(p["research_tasks"][0]["paper_refs"], Json::array());
  }
}
