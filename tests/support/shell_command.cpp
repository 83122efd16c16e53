/*
 * Runs a shell command and turns its text into values a test can check: run_shell collects
 * standard output and the exit status, json_lines parses it, and shell_quote prepares an argument.
 */
#include "support/shell_command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace mirandel::testing {

CommandResult run_shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  std::array<char, 4096> buffer{};
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  // Reached only after end of file, so a command with much output cannot block on a full pipe.
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::vector<Json> json_lines(const std::string& output) {
  std::vector<Json> values;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) values.push_back(Json::parse(line));
  }
  return values;
}

std::string shell_quote(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

}  // namespace mirandel::testing
