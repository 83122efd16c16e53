#pragma once
// Starting and watching the programs under test. Every child is ended by its own pid.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirandel::e2e {

struct ChildOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::string> set_env;  // added to or replacing the test's environment
  std::vector<std::string> unset_env;
  std::filesystem::path stdout_file;  // empty: /dev/null
  std::filesystem::path stderr_file;
};

class Child {
 public:
  explicit Child(const ChildOptions& options);
  ~Child();  // kills the child when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the child has ended within `timeout_seconds`; nothing when it still
  // runs then (or ended by a signal, reported as 128 + the signal).
  std::optional<int> wait_exit(double timeout_seconds);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// Polls `check` every 50 ms until it is true or the time is up.
bool wait_until(double timeout_seconds, const std::function<bool()>& check);

}  // namespace mirandel::e2e
