// The AI project wizard's jobs against a fake AI service on loopback and scripted search
// providers: the brief's bounds, the searches, the access queue, the local fallbacks and
// cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "api/project_wizard_service.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_search_provider.h"
#include "fakes/gated_search_provider.h"
#include "support/temp_dir.h"

namespace mirandel::api {
namespace {

using testing::FakeAiService;
using testing::FakeSearchProvider;
using testing::GatedSearchProvider;
using testing::TempDir;

constexpr const char* BLUEPRINT_PATH = "/api/v1/project/blueprint";
constexpr const char* MATERIALS_PATH = "/api/v1/project/materials";
constexpr const char* STATEMENT_PATH = "/api/v1/project/learning-statement";

// The DOI goes into both the link and the `doi` field, so papers with different DOIs also differ
// by address.
Json paper_with_doi(const std::string& title, const std::string& doi) {
  Json paper = testing::usable_paper(title, "https://example.org/" + doi);
  paper["doi"] = doi;
  return paper;
}

// An empty course name is allowed; tests that look just at the queries use it.
Json plans(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Json out = Json::array();
  for (const auto& [query, course] : entries) out.push_back(Json{{"query", query}, {"course_name", course}});
  return out;
}

class ProjectWizardTest : public ::testing::Test {
 protected:
  // A wizard whose searches go to `primary` (with an empty fallback) and whose AI service is
  // at `ai_url`.
  ProjectWizardService wizard(std::shared_ptr<search::SearchProvider> primary, const std::string& ai_url) {
    // The coordinator is given both providers by name, "crossref" as the primary and "korvane" as
    // the fallback. The fallback belongs to the fixture, so wizards made within one test share it.
    search::ProviderMap providers = {{"crossref", std::move(primary)}, {"korvane", fallback}};
    ProjectWizardService::Tools tools;
    tools.envelope = envelope;
    tools.backend = std::make_shared<ai::BackendClient>(ai_url, 10.0);
    tools.search = std::make_shared<search::SearchCoordinator>(providers, "crossref", "korvane");
    // Stands in for the open-access lookup: 10.1000/open has a free PDF and any other DOI has
    // none. DOIs go into a set, so a test can tell which were asked about but not how often. The
    // lambda keeps `this`, so the wizard's jobs must end before the fixture does.
    tools.open_access = std::make_shared<OaLookupGate>([this](const std::string& doi) {
      asked_oa.insert(doi);
      return doi == "10.1000/open" ? Json{{"ok", true}, {"is_oa", true}, {"pdf_url", "https://example.org/open.pdf"}}
                                   : Json{{"ok", true}, {"is_oa", false}, {"pdf_url", ""}};
    });
    tools.history = history;
    return ProjectWizardService(std::move(tools));
  }

  // Polls until the job reaches a final status (or 20 s pass) and answers the record.
  static Json finished(ProjectWizardService& service, const Json& started) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a record. A refused start is reported here and the polling still runs.
    EXPECT_EQ(started["ok"], true) << started;
    const std::string id = started.value("job_id", "");
    // The steady clock keeps the limit right even if the system time is changed during the run.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Json job;
    while (std::chrono::steady_clock::now() < give_up) {
      job = service.get_ai_project_job(id)["job"];
      const std::string status = job.value("status", "");
      // These three statuses end the polling. Any other one, such as "searching", means the job is
      // still under way, so a new final status must be added here or its tests will run into the
      // time limit.
      if (status == "completed" || status == "failed" || status == "cancelled") return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last record seen goes into the failure text, which shows the stage where the job stopped
    // moving.
    ADD_FAILURE() << "the job did not finish: " << job;
    return job;
  }

  // Declared first because the members below build their paths from it. Being destroyed last, it
  // also outlives the stores that write into it.
  TempDir dir;
  // LOCALAPPDATA is the per-user data folder on Windows and HOME serves on Unix-like systems.
  // Redirecting both keeps code that looks up a user folder inside the temporary one.
  testing::ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  testing::ScopedEnv home{"HOME", dir.path().string()};
  // The envelope and the tests hold the same store, so get_all() shows directly what a job wrote,
  // or that it wrote nothing.
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
  std::shared_ptr<WorkspaceEnvelope> envelope = std::make_shared<WorkspaceEnvelope>(store);
  std::shared_ptr<ai::AIProjectHistoryStore> history =
      std::make_shared<ai::AIProjectHistoryStore>(dir / "ai_project_history.json");
  std::shared_ptr<FakeSearchProvider> fallback = std::make_shared<FakeSearchProvider>();
  // Filled by the lookup while a job runs and read after finished() has returned, so the test does
  // not look at it in mid-run.
  std::set<std::string> asked_oa;
  // Nothing listens here: the AI service is down.
  const std::string down_url = "http://127.0.0.1:1";
};

TEST(ProjectBrief, CleansEveryFieldWithinItsBounds) {
  struct Case {
    const char* name;
    Json payload;
    const char* key;
    Json expected;
  };
  // Two more than are kept: the expected list ends at "f".
  const Json eight = Json::array({"a", "b", "c", "d", "e", "f", "g", "h"});
  // Hours are held between 0.5 and 80, but zero and text that is no number give the default of 5,
  // so 0 becomes 5 while 0.1 becomes 0.5. A missing output gets a default, whereas a blank one
  // stays empty. Blank goals are dropped and the number 7 becomes "7". The date is trimmed before
  // it is cut to 20 characters, so its leading spaces do not use up the limit.
  const Case cases[] = {
      {"hours not a number", {{"project_name", "P"}, {"weekly_hours", "many"}}, "weekly_hours", 5.0},
      {"hours zero", {{"project_name", "P"}, {"weekly_hours", 0}}, "weekly_hours", 5.0},
      {"hours too many", {{"project_name", "P"}, {"weekly_hours", 200}}, "weekly_hours", 80.0},
      {"hours too few", {{"project_name", "P"}, {"weekly_hours", 0.1}}, "weekly_hours", 0.5},
      {"hours as numeric text", {{"project_name", "P"}, {"weekly_hours", " 12.5 "}}, "weekly_hours", 12.5},
      {"hours missing", {{"project_name", "P"}}, "weekly_hours", 5.0},
      {"no languages", {{"project_name", "P"}}, "languages", Json::array({"中文", "English"})},
      {"empty languages",
       {{"project_name", "P"}, {"languages", Json::array()}},
       "languages",
       Json::array({"中文", "English"})},
      {"eight languages",
       {{"project_name", "P"}, {"languages", eight}},
       "languages",
       Json::array({"a", "b", "c", "d", "e", "f"})},
      {"name collapsed", {{"project_name", "\u3000 机器\u00a0 学习 \n"}}, "project_name", "机器 学习"},
      {"name cut", {{"project_name", std::string(200, 'n')}}, "project_name", std::string(160, 'n')},
      {"goals",
       {{"project_name", "P"}, {"goals", Json::array({" a  b ", "  ", 7})}},
       "goals",
       Json::array({"a b", "7"})},
      {"output missing", {{"project_name", "P"}}, "expected_output", "研究报告"},
      {"output blank", {{"project_name", "P"}, {"expected_output", "   "}}, "expected_output", ""},
      {"scale missing", {{"project_name", "P"}}, "scale", "standard"},
      {"dates trimmed and cut",
       {{"project_name", "P"}, {"start_date", "  2026-01-01 and a long tail  "}},
       "start_date",
       "2026-01-01 and a lon"},
  };
  for (const Case& c : cases) {
    Json brief = ProjectWizardService::project_brief(c.payload);
    EXPECT_EQ(brief[c.key], c.expected) << c.name;
  }
}

TEST(ProjectBrief, RefusesWhatIsNoBriefWithThePagesWords) {
  // The tools are left empty on purpose: these refusals have to be decided from the input alone,
  // with no store, search or AI service to turn to.
  ProjectWizardService service(ProjectWizardService::Tools{});
  EXPECT_EQ(service.start_ai_project_blueprint("a text")["message"], "项目需求无效");
  // The name is an ideographic space between ordinary ones. It collapses to nothing, so it counts
  // as missing.
  EXPECT_EQ(service.start_ai_project_blueprint(Json{{"project_name", " \u3000 "}})["message"], "请输入项目名称");
  // A revision needs a draft object and a reason that is not blank. This call has no usable
  // reason, and the next has a reason but a list for a draft; both get the same message.
  EXPECT_EQ(service.revise_ai_project_blueprint(Json::object(), "  ")["message"], "请提供当前草案和修改理由");
  EXPECT_EQ(service.revise_ai_project_blueprint(Json::array(), "更短")["message"], "请提供当前草案和修改理由");
  EXPECT_EQ(service.start_ai_project_execution("草案")["message"], "项目草案无效，请重新生成");
  // Asking for an unknown job and cancelling one must give the same refusal, so the page can treat
  // them alike.
  for (const Json& answer : {service.get_ai_project_job("nope"), service.cancel_ai_project_job("nope")}) {
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["message"], "找不到该 AI 项目任务");
  }
}

TEST_F(ProjectWizardTest, EachSearchAsksForItsShareOfThePaperTarget) {
  struct Case {
    const char* name;
    Json blueprint;
    std::vector<int> limits;
    std::vector<std::string> queries;
  };
  // Holds fourteen plans, q0 to q13. The name refers to the twelve that are expected to be
  // searched; q12 and q13 are cut off.
  Json twelve = Json::array();
  for (int i = 0; i < 14; ++i) twelve.push_back(Json{{"query", "q" + std::to_string(i)}});
  // The limit is not the target divided by the searches: three searches ask for 8 each, 24 in
  // total for a target of 12. Twelve searches with a target of 4 still ask for 4 each. A target
  // that is text gives 15, the same as the single search with no target at all. Plan entries that
  // are not objects, such as "x", are skipped like blank queries.
  const Case cases[] = {
      {"no plan: the purpose", {{"title", "T"}}, {15}, {"图神经网络 综述"}},
      {"three plans, target 12",
       {{"title", "T"}, {"search_plan", plans({{"a", ""}, {"b", ""}, {"c", ""}})}},
       {8, 8, 8},
       {"a", "b", "c"}},
      {"twelve of fourteen plans, target 4",
       {{"title", "T"}, {"search_plan", twelve}, {"material_plan", {{"paper_target", 4}}}},
       std::vector<int>(12, 4),
       {"q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9", "q10", "q11"}},
      {"blank queries skipped, target text",
       {{"title", "T"},
        {"search_plan", Json::array({Json{{"query", "  "}}, "x", Json{{"query", " one\u3000 two "}}})},
        {"material_plan", {{"paper_target", "many"}}}},
       {15},
       {"one two"}},
  };
  for (const Case& c : cases) {
    // A new provider for each case, so its recorded calls begin empty. The workspace store is
    // shared by the cases, which is harmless here because the test does not read it.
    auto provider = std::make_shared<FakeSearchProvider>();
    ProjectWizardService service = wizard(provider, down_url);
    // The purpose becomes the search query just in the first case, where the blueprint has no
    // plan. In the others it must not show up among the queries.
    Json brief = {{"project_name", "项目"}, {"purpose", "图神经网络 综述"}};
    Json job = finished(service, service.start_ai_project_execution(c.blueprint, brief));
    EXPECT_EQ(job["status"], "completed") << c.name << job;
    std::vector<int> limits;
    std::vector<std::string> queries;
    for (const auto& call : provider->calls()) {
      limits.push_back(call.limit);
      queries.push_back(call.keyword);
    }
    EXPECT_EQ(limits, c.limits) << c.name;
    EXPECT_EQ(queries, c.queries) << c.name;
  }
}

TEST_F(ProjectWizardTest, APaperFoundTwiceIsTakenOnceAndWithoutDoiWaitsForTheUser) {
  // The provider gives the same three papers to both searches, so six results have to shrink to
  // three. One DOI is open, one is not, and the third paper has none.
  auto provider = std::make_shared<FakeSearchProvider>(
      Json::array({paper_with_doi("Graph networks", "10.1000/shared"), paper_with_doi("Open graphs", "10.1000/open"),
                   testing::usable_paper("Graphs without doi", "https://example.org/nodoi")}));
  ProjectWizardService service = wizard(provider, down_url);
  // The first search names the second course, with spaces around it that must be trimmed for the
  // match. The second search names the other course but finds nothing new, so a paper stays with
  // the course of the search that found it first.
  Json blueprint = {{"title", "图学习"},
                    {"courses", Json::array({Json{{"name", "基础"}}, Json{{"name", "进阶"}}})},
                    {"search_plan", plans({{"graph networks", " 进阶 "}, {"graph learning", "基础"}})}};
  Json job = finished(service, service.start_ai_project_execution(blueprint, Json{{"project_name", "图学习"}}));
  ASSERT_EQ(job["status"], "completed") << job;
  EXPECT_EQ(provider->call_count(), 2u);
  EXPECT_EQ(job["result"]["summary"]["paper_count"], 3);
  // The paper without a DOI leads to no lookup, as there is nothing to ask with.
  EXPECT_EQ(asked_oa, (std::set<std::string>{"10.1000/shared", "10.1000/open"}));

  Json project = store->get_all()[0];
  // Saved papers refer to their course by id, and the ids are made during the run, so they are
  // turned back into names before comparing.
  std::map<std::string, std::string> course_names;
  for (const Json& course : project["courses"]) course_names[course["id"]] = course["name"];
  for (const Json& paper : project["papers"]) {
    EXPECT_EQ(course_names[paper["course_id"]], "进阶") << paper["title"];
  }
  std::map<std::string, std::string> access;
  for (const Json& paper : project["papers"]) access[paper["title"]] = paper["access_status"];
  // A PDF found by the lookup settles the access. A lookup that finds none and a paper that could
  // not be looked up both end with the user.
  EXPECT_EQ(access["Open graphs"], "open_access");
  EXPECT_EQ(access["Graph networks"], "needs_user_check");
  EXPECT_EQ(access["Graphs without doi"], "needs_user_check");

  Json queue = job["result"]["access_queue"];
  ASSERT_EQ(queue.size(), 2u) << queue;
  std::set<std::string> waiting;
  for (const Json& item : queue) {
    EXPECT_EQ(item["status"], "waiting");
    // The id ties a queue entry to a paper; without it the entry could not be traced back once the
    // user has checked it.
    EXPECT_FALSE(item.value("paper_id", "").empty()) << item;
    waiting.insert(item["title"]);
  }
  // Compared as a set, so the order of the queue is left open.
  EXPECT_EQ(waiting, (std::set<std::string>{"Graph networks", "Graphs without doi"}));
  // The project stores the same queue that the job reports, so it can still be read from the
  // workspace after the job record is gone.
  EXPECT_EQ(project["paper_access_queue"], queue);
}

TEST_F(ProjectWizardTest, WithTheAiServiceDownTheProjectIsBuiltFromTheLocalFallbacks) {
  // The full stop inside the title matters. The expected card back quotes the abstract just up to
  // "Sparse attention", which shows that the fallback takes the first sentence and not the whole
  // text.
  auto provider =
      std::make_shared<FakeSearchProvider>(Json::array({paper_with_doi("Sparse attention. Second part", "10.1000/a")}));
  ProjectWizardService service = wizard(provider, down_url);
  // With no AI answer, these fields feed the fallbacks: the task's title returns as the
  // statement's next action, and the course name becomes the start of the note's title.
  Json blueprint = {{"title", "注意力"},
                    {"courses", Json::array({Json{{"name", "机制"}, {"objective", "理解稀疏注意力"}}})},
                    {"tasks", Json::array({Json{{"title", "读综述"}}})},
                    {"search_plan", plans({{"sparse attention", "机制"}})}};
  Json job = finished(service, service.start_ai_project_execution(blueprint, Json{{"project_name", "注意力"}}));
  ASSERT_EQ(job["status"], "completed") << job;
  EXPECT_EQ(job["progress"], 100);
  EXPECT_EQ(job["stage"], "项目已创建");
  EXPECT_EQ(job["message"], "已创建「注意力」，包含 1 篇论文");
  EXPECT_EQ(job["result"]["statement"]["warning"], "仅基于论文摘要；没有提供的全文内容、实验细节和结论不会被推断。");
  EXPECT_EQ(job["result"]["statement"]["next_actions"], Json::array({"读综述"}));

  Json course = store->get_all()[0]["courses"][0];
  // The guide is the last note of the course, so the test takes the back of the list and does not
  // depend on how many notes come before it.
  EXPECT_EQ(course["notes"].back()["title"], "机制 · 论文依据学习指引");
  ASSERT_EQ(course["flashcards"].size(), 1u);
  EXPECT_EQ(course["flashcards"][0]["front"], "《Sparse attention. Second part》的摘要主要指出了什么问题或结论？");
  EXPECT_EQ(
      course["flashcards"][0]["back"],
      "摘要原文线索：An abstract about Sparse attention。\n\n来源范围：论文摘要。请打开原文后再补充方法、样本和限制。");

  Json runs = history->get_all();
  ASSERT_EQ(runs.size(), 1u);
  // The job's result carries the id of its history entry, which lets the page go from a finished
  // job to the stored run.
  EXPECT_EQ(runs[0]["id"], job["result"]["history_id"]);
  EXPECT_EQ(runs[0]["title"], "注意力");
}

TEST_F(ProjectWizardTest, TheAiServicesMaterialsAndStatementAreUsedWhenItAnswers) {
  FakeAiService ai;
  // The answer refers to a course by name, and the name has to equal the one in the blueprint for
  // the note and cards to land in it.
  ai.answer_data(MATERIALS_PATH,
                 {{"courses", Json::array({Json{{"course_name", "机制"},
                                                {"note_title", "AI 指引"},
                                                {"note_body", "AI 写的正文"},
                                                {"cards", Json::array({Json{{"front", "问"}, {"back", "答"}}})}}})}});
  ai.answer_data(STATEMENT_PATH, {{"statement", "AI 声明"}, {"warning", "AI 提醒"}});
  auto provider = std::make_shared<FakeSearchProvider>(Json::array({paper_with_doi("Sparse attention", "10.1000/a")}));
  ProjectWizardService service = wizard(provider, ai.base_url());
  // There is no search plan here, yet a paper is still found and sent on, as the materials request
  // below shows.
  Json blueprint = {{"title", "注意力"},
                    {"courses", Json::array({Json{{"name", "机制"}}})},
                    {"material_plan", {{"flashcards_per_course", 100}}}};
  Json job = finished(service, service.start_ai_project_execution(blueprint, Json{{"project_name", "注意力"}}));
  ASSERT_EQ(job["status"], "completed") << job;
  EXPECT_EQ(job["result"]["statement"]["statement"], "AI 声明");
  // The 100 cards asked for in the blueprint are cut to 15 before the request is sent.
  EXPECT_EQ(ai.last_body(MATERIALS_PATH)["flashcards_per_course"], 15);
  EXPECT_EQ(ai.last_body(MATERIALS_PATH)["papers"][0]["id"], "doi:10.1000/a");
  Json course = store->get_all()[0]["courses"][0];
  EXPECT_EQ(course["notes"].back()["title"], "AI 指引");
  EXPECT_EQ(course["flashcards"][0]["front"], "问");
}

TEST_F(ProjectWizardTest, CardsPerCourseThatIsNoNumberFailsTheJobAndWritesNothing) {
  auto provider = std::make_shared<FakeSearchProvider>();
  ProjectWizardService service = wizard(provider, down_url);
  // Unlike a paper target that is text, which falls back to a default, this value ends the job.
  Json blueprint = {{"title", "T"}, {"material_plan", {{"flashcards_per_course", "many"}}}};
  Json job = finished(service, service.start_ai_project_execution(blueprint, Json{{"project_name", "T"}}));
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["stage"], "执行失败");
  // A failed job goes back to 0 and does not keep the progress it had reached. The error's wording
  // is left open; it just must not be empty.
  EXPECT_EQ(job["progress"], 0);
  EXPECT_FALSE(job["error"].get<std::string>().empty());
  EXPECT_EQ(store->get_all(), Json::array());
}

TEST_F(ProjectWizardTest, CancellingDuringTheSearchesEndsTheJobAndLeavesTheWorkspaceAlone) {
  // This provider holds the search until the gate opens, which fixes the moment of cancelling
  // without relying on sleeps.
  auto gate = std::make_shared<GatedSearchProvider>(Json::array({paper_with_doi("Held", "10.1000/held")}));
  ProjectWizardService service = wizard(gate, down_url);
  Json blueprint = {{"title", "T"}, {"search_plan", plans({{"first", ""}, {"second", ""}})}};
  Json started = service.start_ai_project_execution(blueprint, Json{{"project_name", "T"}});
  // Without this wait the cancel could arrive before the search has begun, and the "searching"
  // status checked below would depend on timing.
  gate->wait_until_entered();
  Json asked = service.cancel_ai_project_job(started["job_id"]);
  EXPECT_EQ(asked["job"]["cancel_requested"], true);
  EXPECT_EQ(asked["job"]["message"], "正在停止任务…");
  // Cancelling sets a flag and a message but leaves the status alone. The job reaches "cancelled"
  // later, when it notices the request itself.
  EXPECT_EQ(asked["job"]["status"], "searching");
  // Opened after the checks above, because the job could otherwise finish first and change the
  // record they look at.
  gate->open();
  Json job = finished(service, started);
  EXPECT_EQ(job["status"], "cancelled");
  EXPECT_EQ(job["stage"], "已取消");
  EXPECT_EQ(job["progress"], 0);
  EXPECT_EQ(job["message"], "项目执行已取消，尚未写入学习空间");
  // The workspace and the history must both be untouched, which is also what the cancel message
  // tells the user.
  EXPECT_EQ(store->get_all(), Json::array());
  EXPECT_EQ(history->get_all(), Json::array());
  // A finished job stays as it ended.
  EXPECT_EQ(service.cancel_ai_project_job(started["job_id"])["job"]["message"], "项目执行已取消，尚未写入学习空间");
}

TEST_F(ProjectWizardTest, CancellingABlueprintJobWhileTheServiceDesignsItStillCompletes) {
  FakeAiService ai;
  testing::AiAnswer slow;
  slow.body = R"({"success": true, "data": {"title": "图学习计划"}})";
  // Half a second keeps the request open long enough for the cancel to arrive while the service is
  // still answering.
  slow.delay_seconds = 0.5;
  ai.answer(BLUEPRINT_PATH, slow);
  ProjectWizardService service = wizard(std::make_shared<FakeSearchProvider>(), ai.base_url());
  Json started = service.start_ai_project_blueprint(Json{{"project_name", " 图学习 "}});
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the design request itself has reached the fake. Health requests are not counted,
  // so an early probe cannot end the loop too soon.
  while (ai.requests_beyond_health() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ai.requests_beyond_health(), 1u);
  // The answer is ignored, since what matters is the end state: a cancel that comes during the
  // request does not discard the draft, whereas an execution cancelled during its searches ends as
  // "cancelled".
  service.cancel_ai_project_job(started["job_id"]);
  Json job = finished(service, started);
  EXPECT_EQ(job["status"], "completed") << job;
  EXPECT_EQ(job["kind"], "blueprint");
  EXPECT_EQ(job["stage"], "草案已生成");
  EXPECT_EQ(job["result"]["blueprint"]["title"], "图学习计划");
  EXPECT_EQ(job["result"]["brief"]["project_name"], "图学习");
  // The brief named no languages, so the cleaned brief with its defaults is what gets sent, not
  // the page's raw input.
  EXPECT_EQ(ai.last_body(BLUEPRINT_PATH)["languages"], Json::array({"中文", "English"}));
}

TEST_F(ProjectWizardTest, FailedBlueprintAndRevisionJobsCarryTheirStageAndText) {
  FakeAiService ai;
  // The request succeeds but its data is a text, so the job has to fail on the shape of the answer
  // and not on the connection.
  ai.answer_data(BLUEPRINT_PATH, "not an object");
  ProjectWizardService service = wizard(std::make_shared<FakeSearchProvider>(), ai.base_url());
  Json blueprint_job = finished(service, service.start_ai_project_blueprint(Json{{"project_name", "P"}}));
  EXPECT_EQ(blueprint_job["status"], "failed");
  EXPECT_EQ(blueprint_job["stage"], "生成失败");
  EXPECT_EQ(blueprint_job["error"], "AI 没有返回有效的项目草案");
  // The draft and the reason are both valid, so the call gets past the immediate refusals and
  // fails inside the job, under the revision's own kind and stage.
  Json revision_job = finished(service, service.revise_ai_project_blueprint(Json{{"title", "T"}}, " 更短 "));
  EXPECT_EQ(revision_job["status"], "failed");
  EXPECT_EQ(revision_job["kind"], "revision");
  EXPECT_EQ(revision_job["stage"], "修订失败");
  EXPECT_FALSE(revision_job["message"].get<std::string>().empty());
}

}  // namespace
}  // namespace mirandel::api
