#pragma once
// Starting and stopping a long-lived helper program: the platform seam for child processes.
// On Linux the child is started without a shell, in a process group of its own, with nothing
// of ours open in it but the standard streams given here, and it is killed by the system when
// this program ends for any reason, SIGKILL included.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mirandel::shell {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;       // after the program's own name
  std::vector<std::string> environment;     // "NAME=value": the child's whole environment
  std::filesystem::path working_directory;  // empty: ours
  int output_fd = -1;                       // its standard output and error; -1: discarded
};

// This process's environment with each name set to its value (replacing any earlier value).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& settings);

class ChildProcess {
 public:
  // Starts the program and returns once it runs (or has failed to). Throws std::system_error
  // when it cannot be started, the program not found included.
  static std::shared_ptr<ChildProcess> start(const ChildSpec& spec);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is left running: its owner decides when it ends.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Whether it has ended (and was reaped); safe from several threads.
  bool has_exited();
  // True when it ended within `seconds`.
  bool wait_for_exit(double seconds);
  // SIGTERM, then after `grace_seconds` SIGKILL; returns once it has ended.
  void stop(double grace_seconds);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void signal(int number);

  pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace mirandel::shell
