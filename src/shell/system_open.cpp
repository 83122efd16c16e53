/*
 * Starts xdg-open for one target and turns its fate into a yes or no within a limited wait. The
 * child is spawned with its standard streams on /dev/null and then polled; if it outlives the
 * wait, a detached thread takes over so that no zombie stays behind.
 */
#include "shell/system_open.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "core/posix_io.h"

extern char** environ;

namespace mirandel::shell {

bool launch_default_program(const std::string& target, double wait_seconds) {
  if (target.empty() || target.front() == '-') return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // File actions run in the order added, so stderr copies a stdout that already points to
  // /dev/null.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  // The browser it may start must not die with a Ctrl-C aimed at us.
  posix_spawnattr_t attributes;
  posix::init_own_group_spawn_attributes(attributes);

  std::string program = "xdg-open";
  // argv needs writable characters, hence the local copies.
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int spawn_error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) return false;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
  while (true) {
    int status = 0;
    // Returns 0 while the child runs. The deadline is tested afterwards, so even a wait of zero
    // checks once.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Someone else reaped it: it did start, and its verdict is gone.
    if (done < 0 && errno != EINTR) return errno == ECHILD;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The pid is captured by value because the thread outlives this call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace mirandel::shell
