// The project wizard through the headless driver: one `batch` process, so the jobs started by
// one line are polled by later ones, against a fake AI service and unreachable paper sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/json.h"
#include "fakes/fake_ai_service.h"
#include "support/temp_dir.h"

// Holds a conversation with one batch process over two pipes: a blueprint job is started and
// polled, its result is handed to an execution job, and the project and history that come out are
// matched by id. BatchProcess writes one line and reads one line per call, so the two sides move
// in step. The environment must be set before a BatchProcess is made, because posix_spawn passes
// on environ as it stands at that moment.
extern char** environ;

namespace mirandel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// `mirandel-cli batch` with both ends of its conversation held by the test.
class BatchProcess {
 public:
  BatchProcess() {
    int input[2];
    int output[2];
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps just its stdin and
    // stdout. Without the flag it would also inherit the write end of its own input and never see
    // that input end.
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string program = MIRANDEL_CLI_PATH;
    std::string command = "batch";
    // argv takes mutable pointers, hence the named strings whose buffers outlive the spawn call;
    // the list must end with a null.
    char* argv[] = {program.data(), command.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ), 0);
    // The child has its copies by now, so the parent gives up the child's ends. If output[1]
    // stayed open here, reading would hang instead of reporting the end once the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = ::fdopen(output[0], "r");
  }
  // Input is closed before the wait: a child still reading its stdin would otherwise never finish,
  // and waitpid would block for good.
  ~BatchProcess() {
    if (input_ >= 0) ::close(input_);
    if (output_) std::fclose(output_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }

  // Sends one call and answers the one line that comes back.
  Json call(const Json& line) {
    // The line break ends the call, so the JSON itself must stay on one line.
    std::string text = dump_compact(line) + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string answer;
    // An int, because EOF has to stay distinct from every byte value, including those of UTF-8
    // text.
    int c;
    while ((c = std::fgetc(output_)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
    return Json::parse(answer);
  }

  // Polls the job until it reaches a final status or 30 s pass.
  Json finished(const std::string& job_id) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Json job;
    while (std::chrono::steady_clock::now() < give_up) {
      job = call(Json::array({"get_ai_project_job", job_id}))["job"];
      const std::string status = job.value("status", "");
      if (status == "completed" || status == "failed" || status == "cancelled") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After a timeout this is the last state read, so the caller's check of the status fails and
    // prints it.
    return job;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

TEST(ProjectWizardThroughCli, JobsCarryOverFromBlueprintToTheNewProjectAndItsRun) {
  TempDir dir;
  // With both folders inside a fresh temporary one, the counts of one project and one history
  // entry below can be exact.
  ScopedEnv data{"LOCALAPPDATA", dir.path().string()};
  ScopedEnv home{"HOME", dir.path().string()};
  testing::FakeAiService ai;
  ai.answer_data("/api/v1/project/blueprint",
                 {{"title", "图学习入门"},
                  {"courses", Json::array({Json{{"name", "图论基础"}, {"topics", Json::array({"邻接矩阵"})}}})},
                  {"search_plan", Json::array({Json{{"query", "graph learning"}, {"course_name", "图论基础"}}})}});
  ScopedEnv backend{"MIRANDEL_BACKEND_URL", ai.base_url()};
  // Nothing listens there: every search fails and the project is made without papers.
  ScopedEnv crossref{"MIRANDEL_CROSSREF_URL", "http://127.0.0.1:1"};
  ScopedEnv korvane{"MIRANDEL_KORVANE_URL", ""};
  ScopedEnv unpaywall{"MIRANDEL_UNPAYWALL_URL", "http://127.0.0.1:1"};

  BatchProcess cli;
  Json started = cli.call(Json::array({"start_ai_project_blueprint", Json{{"project_name", "图学习"}}}));
  ASSERT_EQ(started["ok"], true) << started;
  Json blueprint_job = cli.finished(started["job_id"]);
  ASSERT_EQ(blueprint_job["status"], "completed") << blueprint_job;
  Json blueprint = blueprint_job["result"]["blueprint"];
  EXPECT_EQ(blueprint["title"], "图学习入门");

  Json execution = cli.call(Json::array({"start_ai_project_execution", blueprint, blueprint_job["result"]["brief"]}));
  ASSERT_EQ(execution["ok"], true) << execution;
  Json execution_job = cli.finished(execution["job_id"]);
  ASSERT_EQ(execution_job["status"], "completed") << execution_job;
  EXPECT_EQ(execution_job["kind"], "execution");

  Json projects = cli.call(Json::array({"get_projects"}))["projects"];
  ASSERT_EQ(projects.size(), 1u) << projects;
  // The project takes its name from the blueprint's title, not from the "图学习" sent with the first
  // call.
  EXPECT_EQ(projects[0]["name"], "图学习入门");
  EXPECT_EQ(projects[0]["courses"][0]["name"], "图论基础");
  EXPECT_EQ(projects[0]["id"], execution_job["result"]["summary"]["project_id"]);

  Json history = cli.call(Json::array({"get_ai_project_history"}))["history"];
  ASSERT_EQ(history.size(), 1u) << history;
  EXPECT_EQ(history[0]["id"], execution_job["result"]["history_id"]);
  EXPECT_EQ(history[0]["title"], "图学习入门");
}

}  // namespace
}  // namespace mirandel
