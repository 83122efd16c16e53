/*
 * Forks and executes a program with an adjusted environment and redirected output, then polls it
 * without blocking. The first poll that finds the child ended stores its exit code, which later
 * calls and the destructor rely on.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace mirandel::e2e {

namespace {

std::vector<std::string> child_environment(const ChildOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    size_t eq = text.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) env.erase(name);
  // Runs after the erasures, so a name in both lists ends up set.
  for (const auto& [name, value] : options.set_env) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

void redirect(const std::filesystem::path& file, int target) {
  int fd = file.empty() ? ::open("/dev/null", O_WRONLY) : ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    ::dup2(fd, target);
    ::close(fd);
  }
}

}  // namespace

Child::Child(const ChildOptions& options) {
  // Built before the fork, leaving the child only system calls; argv and envp point into these
  // strings, which must stay unchanged until execve.
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> argv;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    redirect(options.stdout_file, STDOUT_FILENO);
    redirect(options.stderr_file, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

Child::~Child() {
  // A reaped pid may be reused by the system, so it must not be signalled.
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> Child::wait_exit(double timeout_seconds) {
  wait_until(timeout_seconds, [this] { return !running(); });
  return exit_code_;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  if (exit_code_) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return true;
  // Exit 3 gives 3; death by SIGKILL (9) gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

bool wait_until(double timeout_seconds, const std::function<bool()>& check) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (true) {
    // Checked before the clock, so even a zero timeout tests once.
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace mirandel::e2e
