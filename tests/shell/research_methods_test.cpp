// Saved papers, research tasks and evidence through the headless driver: the page's road from
// a search result to a traced piece of evidence, with every answer's wording.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

// Sends calls, each a JSON array of a method name and its arguments, to the headless driver and
// compares the answers down to their wording. batch() puts the calls in a file, runs one process
// over it and returns the answers in the same order; call() is a batch of one. Every batch is a
// new process, so a project or task found by a later one has come back from the data folder, which
// each test gets fresh. Ids taken from earlier answers feed the later calls.
struct ResearchCli : ::testing::Test {
  TempDir data;

  // Runs the calls in one `mirandel-cli batch` and answers one JSON value per call.
  std::vector<Json> batch(const std::vector<Json>& calls) {
    std::string lines;
    // dump() without an indent writes no line breaks, which keeps one call to a line as batch mode
    // expects.
    for (const Json& call : calls) lines += call.dump() + "\n";
    write_text(data / "calls.txt", lines);
    std::string command = "LOCALAPPDATA=" + mirandel::testing::shell_quote(data.path().string()) + " " +
                          MIRANDEL_CLI_PATH + " batch < " +
                          mirandel::testing::shell_quote((data / "calls.txt").string());
    auto [code, out] = mirandel::testing::run_shell(command);
    EXPECT_EQ(code, 0) << out;
    std::vector<Json> answers = mirandel::testing::json_lines(out);
    EXPECT_EQ(answers.size(), calls.size()) << out;
    return answers;
  }
  // at() throws when no answer came back, so the test fails there instead of reading past the end.
  Json call(const Json& one) { return batch({one}).at(0); }
};

// Two fields come back changed once saved: the double space in the title shrinks to one, and the
// numeric year turns into the string "2024".
const Json RESULT = {
    {"title", "Graph  search"}, {"authors", "A. Author"},          {"journal", "J"},  {"year", 2024},
    {"abstract", "摘要"},       {"detail_url", "https://x.org/p"}, {"doi", "10.1/g"}, {"source", "crossref"}};

}  // namespace

TEST_F(ResearchCli, ASearchResultIsSavedOnce) {
  std::string project = call({"create_project", "P"})["projects"][0]["id"];
  // Order matters: the second call is a duplicate only because the first has saved the paper. The
  // third passes a string where a paper object belongs, the fourth a project id that doesn't
  // exist.
  std::vector<Json> answers = batch({{"add_paper_to_workspace", RESULT, project, ""},
                                     {"add_paper_to_workspace", RESULT, project, ""},
                                     {"add_paper_to_workspace", "论文", project, ""},
                                     {"add_paper_to_workspace", RESULT, "nope", ""}});
  EXPECT_EQ(answers[0]["message"], "论文已加入学习空间");
  EXPECT_EQ(answers[1]["ok"], true);
  // A duplicate is not an error: ok stays true, the message differs, and the project still holds
  // one paper.
  EXPECT_EQ(answers[1]["message"], "该论文已在目标项目中");
  ASSERT_EQ(answers[1]["projects"][0]["papers"].size(), 1u);
  Json paper = answers[1]["projects"][0]["papers"][0];
  EXPECT_EQ(paper["title"], "Graph search");
  EXPECT_EQ(paper["year"], "2024");
  EXPECT_EQ(paper["course_id"], nullptr);
  // Comparing whole objects also proves that a refusal carries no projects list.
  EXPECT_EQ(answers[2], (Json{{"ok", false}, {"message", "论文信息无效"}}));
  EXPECT_EQ(answers[3], (Json{{"ok", false}, {"message", "找不到该项目，请刷新后重试"}}));

  std::string paper_id = paper["id"];
  // The paper exists but has no entry in the access queue, so dismissing that entry misses, while
  // clearing the empty queue still succeeds. Deletion comes last, and its repeat finds nothing.
  answers = batch({{"dismiss_paper_access_item", project, paper_id},
                   {"clear_paper_access_queue", project},
                   {"delete_course_paper", project, paper_id},
                   {"delete_course_paper", project, paper_id}});
  EXPECT_EQ(answers[0]["message"], "待补全文记录已不存在，请刷新后重试");
  EXPECT_EQ(answers[1]["message"], "已清空待补全文提醒");
  EXPECT_EQ(answers[2]["message"], "已从学习空间移除论文记录");
  EXPECT_EQ(answers[2]["projects"][0]["papers"], Json::array());
  EXPECT_EQ(answers[3]["message"], "找不到该课程论文，请刷新后重试");
}

TEST_F(ResearchCli, TasksAndEvidenceRoundTrip) {
  std::string project = call({"create_project", "P"})["projects"][0]["id"];
  Json created = call({"create_research_task", project, "图搜索", "哪种方法更快？", nullptr,
                       Json::array({{{"id", "p1"}, {"doi", "10.1/g"}, {"title", "Graph search"}}})});
  EXPECT_EQ(created["message"], "研究任务已创建");
  Json task = created["projects"][0]["research_tasks"][0];
  std::string task_id = task["id"];
  // The reference was sent with the key "id" and is answered under "paper_id".
  EXPECT_EQ(task["paper_refs"][0]["paper_id"], "p1");

  // Only the status is given: every other field stays, and an unknown status reads as active.
  Json updated = call({"update_research_task", project, task_id, nullptr, nullptr, "done"});
  EXPECT_EQ(updated["message"], "研究任务已更新");
  Json after = updated["projects"][0]["research_tasks"][0];
  EXPECT_EQ(after["status"], "active");
  EXPECT_EQ(after["title"], "图搜索");
  EXPECT_EQ(after["paper_refs"], task["paper_refs"]);

  // Longer than the 180 characters a preview keeps, so the cut can be seen: the project list shows
  // 180 of them, the research context all 200.
  std::string long_quote(200, 'q');
  Json source = {{"paper_id", "p1"}, {"title", "Graph search"}};
  // The rows differ in scope: a known one, "pdf", and null. The last has a source with nothing but
  // a detail_url, which is not enough to identify it.
  std::vector<Json> added = batch(
      {{"add_research_evidence", project, task_id, long_quote, source, "fulltext", "p. 2", ""},
       {"add_research_evidence", project, task_id, "第二条", source, "pdf", "", ""},
       {"add_research_evidence", project, task_id, "第三条", source, nullptr, nullptr, nullptr},
       {"add_research_evidence", project, task_id, "无来源", {{"detail_url", "https://x.org"}}, "abstract", "", ""}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(added[i]["message"], "证据已保存到研究任务") << i;
  EXPECT_EQ(added[3]["message"], "证据缺少可识别的来源");
  // Taken from the third answer, the last one that saved something.
  Json public_project = added[2]["projects"][0];
  EXPECT_EQ(public_project["research_tasks"][0]["next_action"], "整理证据并形成研究结论");
  // Evidence is listed newest first, so index 2 is the long quote that was added first.
  Json oldest = public_project["evidence"][2];
  EXPECT_FALSE(oldest.contains("quote"));
  EXPECT_EQ(oldest["quote_preview"], std::string(180, 'q'));
  // Index 1 is the second piece; its scope "pdf" is not kept but reads as "abstract".
  EXPECT_EQ(public_project["evidence"][1]["scope"], "abstract");

  Json context = call({"get_research_context", project, task_id});
  EXPECT_EQ(context["ok"], true);
  EXPECT_FALSE(context.contains("message"));
  EXPECT_EQ(context["task"]["id"], task_id);
  ASSERT_EQ(context["evidence"].size(), 3u);
  EXPECT_EQ(context["evidence"][2]["quote"], long_quote);
  EXPECT_EQ(call({"get_research_context", "nope", nullptr})["message"], "找不到该项目，请刷新后重试");

  // Again newest first: this is the third piece, which leaves two behind for the deletion of the
  // task to take along.
  std::string evidence_id = context["evidence"][0]["id"];
  std::vector<Json> removed = batch({{"delete_research_evidence", project, evidence_id},
                                     {"delete_research_evidence", project, evidence_id},
                                     {"delete_research_task", project, task_id},
                                     {"get_research_context", project}});
  EXPECT_EQ(removed[0]["message"], "证据已删除");
  // Two of the three pieces remain, and the next action reads as it did before.
  EXPECT_EQ(removed[0]["projects"][0]["research_tasks"][0]["next_action"], "整理证据并形成研究结论");
  EXPECT_EQ(removed[1]["message"], "找不到该证据，请刷新后重试");
  EXPECT_EQ(removed[2]["message"], "研究任务及其证据已删除");
  EXPECT_EQ(removed[2]["projects"][0]["evidence"], Json::array());
  // With no task left and no task id given, the answer is an ok with a null task and empty lists,
  // unlike the error for an unknown project.
  EXPECT_EQ(removed[3], (Json{{"ok", true}, {"task", nullptr}, {"tasks", Json::array()}, {"evidence", Json::array()}}));
}
