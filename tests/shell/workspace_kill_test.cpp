// The workspace document as the headless driver leaves it on disk: a driver killed at any
// moment loses no change it answered, and a document that cannot be read is refused, never
// replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace mirandel;
using mirandel::testing::TempDir;

namespace {

namespace fs = std::filesystem;

// One `mirandel-cli batch` process on the data folder, with its standard input and output as
// pipes held by the test.
class Driver {
 public:
  explicit Driver(const fs::path& data) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> env_text{"LOCALAPPDATA=" + data.string(), "HOME=" + data.string()};
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "LOCALAPPDATA=", 13) != 0 && std::strncmp(*e, "HOME=", 5) != 0) env_text.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = MIRANDEL_CLI_PATH, command = "batch";
    char* argv[] = {program.data(), command.data(), nullptr};
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
    }
  }
  ~Driver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Sends the lines and closes standard input. A driver that already died takes no more.
  void send(const std::string& lines) {
    size_t done = 0;
    while (done < lines.size()) {
      ssize_t n = ::write(input_, lines.data() + done, lines.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(input_);
    input_ = -1;
  }
  void kill_now() { ::kill(pid_, SIGKILL); }
  // Reads until `count` answers were printed or the output ends.
  void wait_for_answers(long count) {
    while (std::count(printed_.begin(), printed_.end(), '\n') < count && read_some()) {
    }
  }
  // Waits for the driver to end and returns every answer line it finished printing.
  std::vector<Json> answers() {
    while (read_some()) {
    }
    wait();
    // A line cut by the kill was never acknowledged.
    size_t end = printed_.rfind('\n');
    return mirandel::testing::json_lines(printed_.substr(0, end == std::string::npos ? 0 : end + 1));
  }

 private:
  void wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // False at the end of the output.
  bool read_some() {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      printed_.append(buffer, static_cast<size_t>(n));
      return true;
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string printed_;
};

// Ignores SIGPIPE while alive: writing to a driver that was already killed must not end the test.
struct IgnoreBrokenPipe {
  IgnoreBrokenPipe() { previous = ::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreBrokenPipe() { ::signal(SIGPIPE, previous); }
  void (*previous)(int);
};

std::string create_line(const std::string& name) { return dump_compact(Json::array({"create_project", name})) + "\n"; }

}  // namespace

TEST(WorkspaceKill, EveryAnsweredChangeSurvivesAKilledDriver) {
  IgnoreBrokenPipe ignore_pipe;
  TempDir data;
  std::mt19937 random(20261215);
  constexpr int ROUNDS = 16, CHANGES_PER_ROUND = 20;
  // The kill lands after a random number of answers plus a random short delay, so it meets
  // the driver at every step of a change whatever the machine's speed.
  std::uniform_int_distribution<long> answers_before_kill(0, CHANGES_PER_ROUND - 1);
  std::uniform_int_distribution<int> delay_us(0, 20000);

  std::vector<std::string> acknowledged;
  auto run_round = [&](int round, bool kill) {
    std::vector<std::string> names;
    std::string lines;
    for (int i = 0; i < CHANGES_PER_ROUND; ++i) {
      names.push_back("k" + std::to_string(round) + "-" + std::to_string(i));
      lines += create_line(names.back());
    }
    Driver driver(data.path());
    driver.send(lines);
    if (kill) {
      driver.wait_for_answers(answers_before_kill(random));
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      driver.kill_now();
    }
    std::vector<Json> answers = driver.answers();
    ASSERT_LE(answers.size(), names.size());
    // Answers come in the order of the calls, one each.
    for (size_t i = 0; i < answers.size(); ++i) {
      ASSERT_EQ(answers[i]["message"], "项目已创建") << "round " << round << ": " << answers[i].dump();
      acknowledged.push_back(names[i]);
    }
    if (!kill) {
      EXPECT_EQ(answers.size(), names.size());
    }
  };
  for (int round = 0; round < ROUNDS; ++round) run_round(round, true);
  // A driver left to finish still works on what the killed ones left.
  run_round(ROUNDS, false);

  const fs::path document = data / "KorvaneDesktop" / "workspace.json";
  Json doc = Json::parse(mirandel::testing::read_text(document), nullptr, false);
  ASSERT_TRUE(doc.is_array()) << "the document does not parse";
  std::set<std::string> stored;
  for (const Json& project : doc) stored.insert(project["name"].get<std::string>());
  for (const std::string& name : acknowledged) EXPECT_TRUE(stored.count(name)) << name << " was answered but lost";
  // No killed write ever left a file that looked damaged.
  for (const auto& entry : fs::directory_iterator(data / "KorvaneDesktop")) {
    EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
  }
}

TEST(WorkspaceKill, UnreadableDocumentIsRefusedAndKept) {
  TempDir data;
  const fs::path folder = data / "KorvaneDesktop";
  // A directory where the document should be: it exists but reading it fails.
  fs::create_directories(folder / "workspace.json");
  mirandel::testing::write_text(folder / "workspace.json" / "kept", "x");
  auto call = [&](const std::string& args) {
    std::string quoted = mirandel::testing::shell_quote(data.path().string());
    auto result = mirandel::testing::run_shell("LOCALAPPDATA=" + quoted + " HOME=" + quoted + " " + MIRANDEL_CLI_PATH +
                                               " call " + args + " 2>/dev/null");
    std::vector<Json> lines = mirandel::testing::json_lines(result.output);
    return lines.empty() ? Json() : lines.back();
  };
  const std::string message = "无法读取本地数据，请检查文件权限后重试";

  Json initialized = call("initialize");
  EXPECT_EQ(initialized["ok"], false);
  EXPECT_EQ(initialized["message"], message);
  EXPECT_EQ(initialized["projects"], Json::array());
  Json created = call("create_project '\"X\"'");
  EXPECT_EQ(created["ok"], false);
  EXPECT_EQ(created["message"], message);

  EXPECT_EQ(mirandel::testing::read_text(folder / "workspace.json" / "kept"), "x");
  EXPECT_FALSE(fs::exists(folder / "workspace.json.bak1"));
}
