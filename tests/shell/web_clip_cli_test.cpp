// Web clipping and document ingest through the headless driver, against a fake web server and a
// fake AI service on 127.0.0.1: a fetched page, a clip that the next chat turn reads, a note
// with cards, and a document (chosen in the dialog, parsed by the parse child) turned into a
// study project.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_web_service.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::FakeAiService;
using mirandel::testing::FakeWebService;
using mirandel::testing::shell_quote;
using mirandel::testing::TempDir;

namespace {

const std::string ARTICLE =
    "光合作用把光能转化为化学能，发生在叶绿体中，分为光反应和暗反应两个阶段；光反应产生氧气，暗反应固定二氧化碳。";

// One driver process in batch mode, fed a call at a time: a later call can use what an earlier
// one answered, in the same process.
class Driver {
 public:
  explicit Driver(const std::string& command) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
  }
  ~Driver() {
    ::close(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one call and waits for its answer line.
  Json call(const Json& call) {
    const std::string line = call.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    std::string answer;
    for (int ch = std::fgetc(from_); ch != EOF && ch != '\n'; ch = std::fgetc(from_)) answer += static_cast<char>(ch);
    return answer.empty() ? Json() : Json::parse(answer);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

struct WebClipCli : ::testing::Test {
  TempDir dir;
  // The fake proves the secret of this data folder, the one the driver uses.
  mirandel::testing::ScopedEnv data_folder{"LOCALAPPDATA", (dir / "local").string()};
  FakeAiService ai;
  FakeWebService web;

  // Runs the driver with `args` and the calls, one JSON array a line, on standard input; the
  // fake web server is the one loopback origin its public-only fetches may reach.
  std::vector<Json> run(const std::string& args, const std::vector<Json>& calls) {
    std::string lines;
    for (const Json& call : calls) lines += call.dump() + "\n";
    mirandel::testing::write_text(dir / "calls.txt", lines);
    auto [code, out] = mirandel::testing::run_shell(command(args) + " < " + shell_quote((dir / "calls.txt").string()));
    EXPECT_EQ(code, 0) << out;
    return mirandel::testing::json_lines(out);
  }

  std::string command(const std::string& args) {
    return "LOCALAPPDATA=" + shell_quote((dir / "local").string()) + " HOME=" + shell_quote(dir.path().string()) +
           " MIRANDEL_BACKEND_URL=" + shell_quote(ai.base_url()) +
           " MIRANDEL_TEST_LOOPBACK_ORIGINS=" + shell_quote(web.base_url()) + " " + MIRANDEL_CLI_PATH + " " + args;
  }

  std::pair<std::string, std::string> project_and_course() {
    std::vector<Json> made = run("batch", {{"create_project", "P"}});
    std::string p = made[0]["projects"][0]["id"];
    std::string c = run("batch", {{"create_course", p, "生物"}})[0]["projects"][0]["courses"][0]["id"];
    return {p, c};
  }
};

TEST_F(WebClipCli, FetchesAPageAsMarkdownAndTheNextChatTurnReadsItsClip) {
  web.answer_text("/article", "text/html; charset=utf-8",
                  "<html><head><title>光合作用</title></head><body><article><h2>概述</h2><p>" + ARTICLE +
                      "</p></article></body></html>");
  ai.answer_data("/api/v1/chat", {{"answer", "见附件 [S1]"}}, {{"request_id", "r1"}});
  auto [p, c] = project_and_course();

  std::vector<Json> fetched = run("batch", {{"fetch_web_content", web.base_url() + "/article"}});
  ASSERT_EQ(fetched[0]["ok"], true) << fetched[0];
  EXPECT_EQ(fetched[0]["title"], "光合作用");
  EXPECT_NE(fetched[0]["text"].get<std::string>().find("## 概述\n" + ARTICLE), std::string::npos) << fetched[0];

  // The registry lives in memory, so the clip and the question share one driver process; the
  // question names the id the clip answered.
  Driver driver(command("batch"));
  Json clip = driver.call({"add_web_clip", web.base_url() + "/article", fetched[0]["title"], fetched[0]["text"]});
  ASSERT_EQ(clip["ok"], true) << clip;
  EXPECT_EQ(clip["name"], "光合作用");
  Json answer = driver.call({"course_ai_chat", p, c, "总结一下", Json::array({clip["id"]}), nullptr, "attachments"});
  ASSERT_EQ(answer["ok"], true) << answer;
  const std::string context = ai.last_body("/api/v1/chat")["course_context"];
  EXPECT_NE(context.find("标题：光合作用"), std::string::npos) << context;
  EXPECT_NE(context.find(ARTICLE), std::string::npos) << context;
}

TEST_F(WebClipCli, AddsANoteAndAtMostThreeCardsFromWebText) {
  Json cards = Json::array();
  for (int n = 1; n <= 6; ++n) cards.push_back({{"question", "问题" + std::to_string(n)}, {"answer", "答案"}});
  ai.answer_data("/api/v1/web/process",
                 {{"cards", cards}, {"note", {{"title", "光合作用要点"}, {"body", "- 光反应"}}}});
  auto [p, c] = project_and_course();
  Json answer = run("batch", {{"process_web_content", p, c, "光合作用", ARTICLE, 3}})[0];
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["message"], "已生成 3 张闪卡，并存入课程笔记");
  EXPECT_EQ(ai.last_body("/api/v1/web/process")["card_count"], 3);
  Json course = run("batch", {{"get_projects"}})[0]["projects"][0]["courses"][0];
  EXPECT_EQ(course["flashcards"].size(), 3u);
  ASSERT_EQ(course["notes"].size(), 1u);
  EXPECT_EQ(course["notes"][0]["title"], "光合作用要点");
}

TEST_F(WebClipCli, AChosenDocumentBecomesAStudyProject) {
  const auto document = dir / "复习资料.md";
  mirandel::testing::write_text(document, "# 线性代数\n\n矩阵与行列式是本课程的核心。\n");
  Json course = {{"name", "矩阵"},
                 {"priority", "高"},
                 {"note", {{"title", "矩阵要点"}, {"body", "矩阵乘法不满足交换律"}, {"priority_tag", "必考"}}},
                 {"cards", Json::array({{{"question", "AB=BA 吗？"}, {"answer", "一般不成立"}}})}};
  ai.answer_data("/api/v1/document/process",
                 {{"project_name", "线代备考"}, {"project_plan", "第一周：矩阵"}, {"courses", Json::array({course})}},
                 {{"web_searched", false}});
  std::vector<Json> answers =
      run("--choose " + shell_quote(document.string()) + " batch", {{"pick_document_for_ingest"}, {"get_projects"}});
  ASSERT_EQ(answers[0]["ok"], true) << answers[0];
  EXPECT_EQ(answers[0]["cancelled"], false);
  EXPECT_EQ(answers[0]["path"], document.string());
  EXPECT_TRUE(answers[1]["projects"].empty());

  Json ingested = run("batch", {{"ingest_document", answers[0]["path"], false}})[0];
  ASSERT_EQ(ingested["ok"], true) << ingested;
  EXPECT_EQ(ingested["message"], "已在「线代备考」下创建 1 门课程、2 篇笔记、1 张闪卡（未联网）");
  Json sent = ai.last_body("/api/v1/document/process");
  EXPECT_EQ(sent["file_name"], "复习资料.md");
  EXPECT_NE(sent["text"].get<std::string>().find("矩阵与行列式是本课程的核心。"), std::string::npos) << sent;
  Json project = ingested["projects"][0];
  EXPECT_EQ(project["name"], "线代备考");
  ASSERT_EQ(project["courses"].size(), 2u);
  EXPECT_EQ(project["courses"][0]["name"], "📋 备考总纲与计划");
  EXPECT_EQ(project["courses"][1]["notes"][0]["tags"], Json::array({"必考", "重要性:高"}));

  Json cancelled = run("--cancel-dialogs batch", {{"pick_document_for_ingest"}})[0];
  EXPECT_EQ(cancelled["ok"], true);
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_EQ(cancelled["path"], "");
}

}  // namespace
