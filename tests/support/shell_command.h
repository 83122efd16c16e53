#pragma once
// Running a command line the way a user types it, for the tests that drive mirandel-cli.
#include <string>
#include <vector>

#include "core/json.h"

namespace mirandel::testing {

struct CommandResult {
  int exit_code;       // the command's exit status, or -1 when it did not exit normally
  std::string output;  // what it wrote to standard output
};

// Runs `command` through /bin/sh (redirections are the caller's) and waits for it.
CommandResult run_shell(const std::string& command);
// Every line of `output`, parsed as one JSON value each.
std::vector<Json> json_lines(const std::string& output);
// `value` quoted for the shell.
std::string shell_quote(const std::string& value);

}  // namespace mirandel::testing
