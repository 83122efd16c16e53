#pragma once
// Commands of mirandel-cli beyond methods/call/batch register themselves here, so that each
// subsystem adds its own debugging command in its own file.
#include <functional>
#include <string>
#include <vector>

namespace mirandel::cli {

struct CliCommand {
  std::string name;
  std::string usage;  // one line for the help text
  // Arguments after the command name; returns the exit code.
  std::function<int(const std::vector<std::string>& args)> run;
  // What `mirandel-cli NAME --help` prints below the usage line: the command's options and
  // exit codes. Empty: the usage line alone.
  std::string help = {};
};

std::vector<CliCommand>& extra_commands();

struct RegisterCommand {
  explicit RegisterCommand(CliCommand command) { extra_commands().push_back(std::move(command)); }
};

}  // namespace mirandel::cli
