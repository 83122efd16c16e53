// The AI service launcher with a tiny fake service program: reusing a compatible service,
// starting a child beside an older one or where nothing answers, its log and warnings, how it
// is stopped, and that no child outlives the program, even one killed with SIGKILL.
#include "shell/backend_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/backend_owned.h"
#include "core/backend_secret.h"
#include "core/json.h"
#include "core/paths.h"
#include "fakes/fake_ai_service.h"
#include "support/temp_dir.h"

// Runs the launcher against an in-process fake service and a fake program started as a real child.
// The fixture builds the launch options, the child describes itself in child.json, and the tests
// compare that report, /proc and the returned client with what the launcher promised. The launched
// child is process-wide state, seen through ai::owned_backend(), so it has to be stopped between
// launches and after each test. The lifetime tests spawn the command line program instead and
// watch the service as that program's child.
extern char** environ;

namespace mirandel::shell {
namespace {

namespace fs = std::filesystem;
using mirandel::testing::FakeAiService;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;

const char* const FAKE_PROGRAM = MIRANDEL_FAKE_BACKEND_PROGRAM;

std::string loopback_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Gone, or a zombie nobody has reaped yet: either way it no longer runs.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // Without a stat file the process has ended and been reaped.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself contain spaces or ")", so only the last
  // ")" marks its end. In "12 (a) b) Z 1" the state is two characters after it, here Z.
  size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// Returns false when the time runs out instead of failing the test itself, so callers have to
// check the result.
bool wait_until_gone(pid_t pid, double seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What the fake program wrote about itself once it started.
Json wait_for_info(const fs::path& path, double seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!fs::exists(path)) {
    // A timeout yields a null Json, which is why callers assert is_object() before they read a
    // field.
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Json::parse(testing::read_text(path));
}

class BackendLauncherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs before the members are destroyed, so the child is stopped while its folder and the
    // warnings stream still exist.
    stop_backend_child();
    // The launcher can only stop a child this process owns. A service started by a spawned command
    // line program is reached through this list, as is one that survived its stop.
    for (pid_t pid : started_) {
      if (!process_gone(pid)) ::kill(pid, SIGKILL);
    }
  }

  BackendLaunchOptions options(const std::string& base_url, double startup_wait = 15) {
    BackendLaunchOptions result;
    result.base_url = base_url;
    // The first candidate does not exist, so a launch succeeds only if the launcher goes on to the
    // second.
    result.candidates = {dir_ / "missing" / "MirandelBackend", FAKE_PROGRAM};
    result.log_path = dir_ / "data" / "backend.log";
    result.startup_wait_seconds = startup_wait;
    // The launcher writes to the fixture's stream through this pointer, so tests can compare the
    // text.
    result.warnings = &warnings_;
    return result;
  }

  // The child the launcher started, as it described itself.
  Json child_info() {
    Json info = wait_for_info(info_path());
    // Remembers the pid for TearDown. Tests that expect a child call this early, so that a later
    // failed assertion still leaves nothing running.
    if (info.is_object()) started_.push_back(info["pid"].get<pid_t>());
    return info;
  }

  fs::path info_path() const { return dir_ / "child.json"; }

  // Declared first because members are initialised in order and the environment below needs the
  // folder's path.
  TempDir dir_;
  ScopedEnv info_env_{"FAKE_BACKEND_INFO", (dir_ / "child.json").string()};
  // The default mode. A test that needs another one sets the variable again through a local
  // ScopedEnv before it launches.
  ScopedEnv mode_env_{"FAKE_BACKEND_MODE", "compatible"};
  std::ostringstream warnings_;
  std::vector<pid_t> started_;
};

// ---- the three situations --------------------------------------------------------------------

TEST_F(BackendLauncherTest, UsesACompatibleServiceAsItIsAndStartsNothing) {
  FakeAiService running;
  auto client = start_or_reuse_backend(options(running.base_url()));
  EXPECT_EQ(client->base_url(), running.base_url());
  EXPECT_EQ(client->timeout_seconds(), 60.0);
  EXPECT_EQ(ai::owned_backend(), nullptr);
  // With no child of its own, stopping must leave the service that was already running alone, as
  // the next check shows.
  stop_backend_child();
  EXPECT_TRUE(client->supports_required_features());
  // The fake program writes this file when it starts, so its absence shows that it was not run.
  EXPECT_FALSE(fs::exists(info_path()));
}

TEST_F(BackendLauncherTest, StartsItsOwnChildOnAFreePortBesideAnOlderService) {
  FakeAiService older;
  older.set_incompatible();
  auto client = start_or_reuse_backend(options(older.base_url()));
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  EXPECT_NE(client->base_url(), older.base_url());
  // The port comes from the child's own report, so the client must point at the process that was
  // started, not merely at some other address.
  EXPECT_EQ(client->base_url(), loopback_url(info["port"].get<int>()));
  EXPECT_TRUE(client->supports_required_features());
  ASSERT_NE(ai::owned_backend(), nullptr);

  stop_backend_child();
  EXPECT_TRUE(wait_until_gone(info["pid"].get<pid_t>()));
  EXPECT_EQ(ai::owned_backend(), nullptr);
  // At least one health request shows that the older service was asked before it was passed over.
  EXPECT_TRUE(older.requests_to("/health").size() >= 1);
  // Stopping the child must not touch the service the launcher did not start.
  EXPECT_TRUE(ai::BackendClient(older.base_url(), 5).is_healthy());
}

// Another local user may have bound the address first with a service that looks right: it
// cannot prove the secret, so it receives nothing and the program's own child answers.
TEST_F(BackendLauncherTest, AServiceThatCannotProveTheSecretIsNeverUsed) {
  FakeAiService stranger;
  stranger.set_stranger();
  auto client = start_or_reuse_backend(options(stranger.base_url()));
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  EXPECT_NE(client->base_url(), stranger.base_url());
  EXPECT_TRUE(client->supports_required_features());
  EXPECT_EQ(stranger.requests_beyond_health(), 0u);

  // A client told to use the stranger's address anyway sends it nothing beyond the check.
  ai::BackendClient direct(stranger.base_url(), 5);
  EXPECT_THROW(direct.get_ai_settings(), ai::BackendClientError);
  EXPECT_EQ(stranger.requests_beyond_health(), 0u);
}

// The child learns the secret from its environment, where other users cannot read it, and
// not from its command line, where they can.
TEST_F(BackendLauncherTest, TheChildGetsTheDataFoldersSecretInItsEnvironmentOnly) {
  // The variable already holds a different value here. The child must see the stored secret, so
  // the launcher has to replace the inherited entry and not just pass it on.
  ScopedEnv inherited(secret::ENVIRONMENT_VARIABLE, std::string(64, 'f'));
  auto client = start_or_reuse_backend(options(loopback_url(free_loopback_port())));
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  std::string stored = testing::read_text(data_directory() / secret::FILE_NAME);
  EXPECT_EQ(info["secret"], stored);
  // The arguments in cmdline are separated by NUL bytes. The search still covers all of them,
  // because std::string does not stop at a NUL.
  std::string command_line = testing::read_text("/proc/" + std::to_string(info["pid"].get<pid_t>()) + "/cmdline");
  EXPECT_EQ(command_line.find(stored), std::string::npos);
  EXPECT_TRUE(client->supports_required_features());
}

// The child's whole environment, read from /proc while it runs.
std::vector<std::string> environment_of(pid_t pid) {
  std::string raw = testing::read_text("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> entries;
  std::istringstream in(raw);
  // Each entry ends with a NUL, so getline splits on it and adds no empty entry after the last
  // one.
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

// The search token reaches the service's web search through the child's environment alone:
// the program itself never puts it into its own, nor into the log.
TEST_F(BackendLauncherTest, TheBaiduTokenOfTheSearchConfigReachesTheChildsEnvironmentOnly) {
  const std::string token = "tok-5b1f0e";
  testing::write_text(data_directory() / SEARCH_CONFIG_FILE, "{\"baidu_token\": \"" + token + "\"}");
  start_or_reuse_backend(options(loopback_url(free_loopback_port())));
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  std::vector<std::string> child_env = environment_of(info["pid"].get<pid_t>());
  // Compares the whole "name=value" entry, so a token that was cut short or altered also fails.
  EXPECT_NE(std::find(child_env.begin(), child_env.end(), std::string(BAIDU_TOKEN_VARIABLE) + "=" + token),
            child_env.end());
  // The launcher must build the child's environment separately: setting the variable in its own
  // process first would show up here.
  EXPECT_EQ(std::getenv(BAIDU_TOKEN_VARIABLE), nullptr);
  std::string command_line = testing::read_text("/proc/" + std::to_string(info["pid"].get<pid_t>()) + "/cmdline");
  EXPECT_EQ(command_line.find(token), std::string::npos);
  std::error_code ec;
  // The log need not exist. With the error code overload, a failed lookup gives false instead of
  // an exception.
  if (fs::exists(data_directory() / "app.log", ec)) {
    EXPECT_EQ(testing::read_text(data_directory() / "app.log").find(token), std::string::npos);
  }
}

TEST_F(BackendLauncherTest, ADamagedOrTokenlessSearchConfigGivesTheChildNoToken) {
  // Three ways to have no token: text that does not parse, valid JSON that is no object, and an
  // object whose token is empty. The child must start in each case.
  for (const std::string config : {"{not json", "[\"baidu_token\"]", "{\"baidu_token\": \"\"}"}) {
    SCOPED_TRACE(config);
    // Without this, the second round would read the first child's report at once and look at the
    // wrong pid.
    fs::remove(info_path());
    testing::write_text(data_directory() / SEARCH_CONFIG_FILE, config);
    start_or_reuse_backend(options(loopback_url(free_loopback_port())));
    Json info = child_info();
    ASSERT_TRUE(info.is_object());
    for (const std::string& entry : environment_of(info["pid"].get<pid_t>())) {
      // Searching backwards from position 0 can only match at the start, so 0 means that the entry
      // begins with the variable's name and "=". An entry with an empty value would fail too.
      EXPECT_NE(entry.rfind(std::string(BAIDU_TOKEN_VARIABLE) + "=", 0), 0u) << entry;
    }
    // Ends this round's child, so that the next round launches a new one with the next config.
    stop_backend_child();
  }
}

TEST_F(BackendLauncherTest, StartsItsChildOnTheConfiguredPortWhenNothingAnswers) {
  const std::string url = loopback_url(free_loopback_port());
  auto client = start_or_reuse_backend(options(url + "/"));
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(client->base_url(), url);
  EXPECT_EQ(info["port"], port_of(url));
  EXPECT_TRUE(client->supports_required_features());
}

TEST_F(BackendLauncherTest, WithoutTheProgramNothingIsStartedAndTheClientStillComesBack) {
  const std::string url = loopback_url(free_loopback_port());
  BackendLaunchOptions without = options(url);
  // Neither path exists, so the launcher runs out of candidates.
  without.candidates = {dir_ / "MirandelBackend", dir_ / "backend" / "MirandelBackend"};
  auto client = start_or_reuse_backend(without);
  EXPECT_EQ(client->base_url(), url);
  EXPECT_EQ(ai::owned_backend(), nullptr);
  EXPECT_FALSE(client->is_healthy());
}

// ---- how the child is started ----------------------------------------------------------------

TEST_F(BackendLauncherTest, TheChildLeadsItsOwnGroupAndInheritsNoDescriptor) {
  int leaked_file = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Like the file above, both pipe ends lack close-on-exec and would pass to the child unless the
  // launcher closes them.
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  start_or_reuse_backend(options(loopback_url(free_loopback_port())));
  // The descriptors stay open until the child has reported, and are closed before the assertion,
  // which could leave the test early.
  Json info = child_info();
  ::close(leaked_file);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["fds"], Json::array({0, 1, 2}));
  // A process whose group id equals its pid leads its group, so a signal sent to the test's own
  // group does not reach it.
  EXPECT_EQ(info["pgid"], info["pid"]);
  EXPECT_EQ(info["ppid"], ::getpid());
}

TEST_F(BackendLauncherTest, AppendsTheChildsOutputToBackendLog) {
  fs::create_directories(dir_ / "data");
  testing::write_text(dir_ / "data" / "backend.log", "an earlier run\n");
  start_or_reuse_backend(options(loopback_url(free_loopback_port())));
  ASSERT_TRUE(child_info().is_object());
  // Stopping first means that the child adds nothing more while the log is read.
  stop_backend_child();
  std::string log = testing::read_text(dir_ / "data" / "backend.log");
  // Position 0 shows that the earlier text is still at the start: the log was appended to, not
  // truncated.
  EXPECT_EQ(log.rfind("an earlier run\n", 0), 0u);
  EXPECT_NE(log.find("fake backend starting on port"), std::string::npos);
  EXPECT_NE(log.find("fake backend diagnostics on standard error"), std::string::npos);
}

TEST_F(BackendLauncherTest, WarnsOnceTheStartUpWaitRunsOutNamingABusyPort) {
  struct WarningCase {
    bool busy;
    std::string ending;
  };
  const WarningCase cases[] = {
      {false, "：请检查 backend.log 排查\n"},
      {true, "：端口已被其他进程占用，请关闭残留进程后重试\n"},
  };
  ScopedEnv silent("FAKE_BACKEND_MODE", "silent");
  for (const WarningCase& test : cases) {
    SCOPED_TRACE(test.busy ? "busy" : "free");
    int port = free_loopback_port();
    // Something that accepts connections on the port but never answers.
    int listener = -1;
    if (test.busy) {
      // Close-on-exec keeps the test's own listener out of the child.
      listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      // The kernel completes connections up to the backlog without an accept call, so a probe
      // connects but gets no reply.
      ASSERT_EQ(::listen(listener, 16), 0);
    }
    // Clears the previous round's warning, because the check below compares the whole stream.
    warnings_.str("");
    fs::remove(info_path());
    // The silent child does not become ready, so the launcher's wait of one second has to run out.
    start_or_reuse_backend(options(loopback_url(port), 1.0));
    ASSERT_TRUE(child_info().is_object());
    // Equality with the full text also shows that the warning was written only once. The port
    // named is the configured one.
    EXPECT_EQ(warnings_.str(), "[警告] AI 后端启动超时（端口 " + std::to_string(port) + "）" + test.ending);
    stop_backend_child();
    if (listener >= 0) ::close(listener);
  }
}

// ---- waiting for and stopping the child -------------------------------------------------------

TEST_F(BackendLauncherTest, AIOperationsWaitForAChildThatIsStillStarting) {
  ScopedEnv slow("FAKE_BACKEND_MODE", "slow");
  ScopedEnv delay("FAKE_BACKEND_DELAY", "1.5");
  // With a start-up wait of 0 the launcher returns while the delayed child is still starting, so
  // the wait below is what makes the client healthy.
  auto client = start_or_reuse_backend(options(loopback_url(free_loopback_port()), 0));
  ASSERT_TRUE(child_info().is_object());
  ai::wait_for_owned_backend(*client, 600);
  EXPECT_TRUE(client->is_healthy());
}

TEST_F(BackendLauncherTest, AChildThatExitedEndsEveryWaitAndNeedsNoStopping) {
  ScopedEnv exits("FAKE_BACKEND_MODE", "exit");
  // Both waits would run for minutes if an exited child did not end them.
  BackendLaunchOptions long_wait = options(loopback_url(free_loopback_port()), 600);
  auto client = start_or_reuse_backend(long_wait);
  ASSERT_TRUE(child_info().is_object());
  ai::wait_for_owned_backend(*client, 600);
  // A child that exits ends the wait early, and that must not be reported as a timeout.
  EXPECT_EQ(warnings_.str(), "");
  auto owned = ai::owned_backend();
  // The owner stays registered after its child has exited, so callers can ask has_exited() until
  // stop_backend_child() clears it.
  ASSERT_NE(owned, nullptr);
  EXPECT_TRUE(owned->has_exited());
  stop_backend_child();
  EXPECT_FALSE(client->is_healthy());
}

TEST_F(BackendLauncherTest, StoppingTwiceStopsTheChildOnce) {
  start_or_reuse_backend(options(loopback_url(free_loopback_port())));
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  stop_backend_child();
  EXPECT_TRUE(wait_until_gone(info["pid"].get<pid_t>()));
  EXPECT_EQ(ai::owned_backend(), nullptr);
  // The second call finds no owned child and must simply return.
  stop_backend_child();
  EXPECT_EQ(ai::owned_backend(), nullptr);
}

TEST_F(BackendLauncherTest, KillsAChildThatIgnoresTermination) {
  ScopedEnv stubborn("FAKE_BACKEND_MODE", "stubborn");
  auto client = start_or_reuse_backend(options(loopback_url(free_loopback_port())));
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  // Shows that the child was answering before the stop, so the unhealthy result at the end comes
  // from the stop.
  ASSERT_TRUE(client->is_healthy());
  stop_backend_child();
  // Checks once without polling: stop_backend_child() may return only when the child no longer
  // runs, even if it ignores the polite request.
  EXPECT_TRUE(process_gone(info["pid"].get<pid_t>()));
  EXPECT_FALSE(client->is_healthy());
}

// ---- no child outlives the program -------------------------------------------------------------

class BackendChildLifetime : public BackendLauncherTest {
 protected:
  // Starts `mirandel-cli [--start-backend] batch` on a throw-away data folder, its standard
  // input a pipe the test holds; the service address is a free port.
  pid_t start_cli(bool start_backend) {
    std::vector<std::string> args = {MIRANDEL_CLI_PATH};
    if (start_backend) args.emplace_back("--start-backend");
    args.emplace_back("batch");
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must be complete before this loop and
    // outlive the spawn. The list ends with a null pointer, as posix_spawn requires.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int input[2];
    // Close-on-exec matters for the write end: if the program inherited it, it would hold its own
    // input open and not see the end of it. The dup2 copy made below does survive as standard
    // input.
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself. Passing environ hands over the variables the
    // fixture has set.
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    // The test keeps the write end. Closing it is what tells the batch run that its input is over.
    input_ = input[1];
    return pid;
  }

  // Setting -1 makes a second call harmless, which TearDown relies on after a test has closed the
  // input itself.
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Blocks until the program ends and reaps it, so the input must be closed or the program killed
  // first.
  int wait_cli(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  void TearDown() override {
    // Closing the input first lets a program that is still reading finish, before the base class
    // stops or kills what is left.
    close_input();
    BackendLauncherTest::TearDown();
  }

  // The base class is built first, so dir_ already exists when these paths are made.
  ScopedEnv data_{"LOCALAPPDATA", (dir_ / "appdata").string()};
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv url_{"MIRANDEL_BACKEND_URL", loopback_url(free_loopback_port())};
  ScopedEnv program_{"MIRANDEL_BACKEND_PROGRAM", FAKE_PROGRAM};
  int input_ = -1;
};

TEST_F(BackendChildLifetime, TheHeadlessDriverStartsNoServiceUnlessAsked) {
  pid_t cli = start_cli(false);
  close_input();
  int status = wait_cli(cli);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(info_path()));
}

TEST_F(BackendChildLifetime, TheChildEndsWhenTheProgramEnds) {
  pid_t cli = start_cli(true);
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  // Read while the program still runs, since an orphaned process gets a new parent.
  EXPECT_EQ(info["ppid"], cli);
  close_input();
  int status = wait_cli(cli);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The service is not a child of the test, which therefore cannot wait for it and polls /proc
  // instead.
  EXPECT_TRUE(wait_until_gone(info["pid"].get<pid_t>()));
  std::string log = testing::read_text(dir_ / "appdata" / "KorvaneDesktop" / "backend.log");
  EXPECT_NE(log.find("fake backend starting on port"), std::string::npos);
}

TEST_F(BackendChildLifetime, TheChildDiesWithAProgramKilledBySigkill) {
  pid_t cli = start_cli(true);
  Json info = child_info();
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["ppid"], cli);
  // The service must be up and answering, so that its end can be put down to the kill.
  ASSERT_TRUE(ai::BackendClient(loopback_url(info["port"].get<int>()), 5).is_healthy());
  ::kill(cli, SIGKILL);
  wait_cli(cli);
  // SIGKILL cannot be caught, so the program runs no cleanup. The child can only end through
  // something arranged before the kill.
  EXPECT_TRUE(wait_until_gone(info["pid"].get<pid_t>()));
}

}  // namespace
}  // namespace mirandel::shell
