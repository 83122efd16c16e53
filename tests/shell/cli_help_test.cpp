// mirandel-cli's own command line: version, help for every command, and exit code 2 with the
// usage for anything it does not know, all without touching the data folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/version.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using mirandel::testing::TempDir;

namespace {

// Runs the command-line program as a child process for tables of argument strings, checking the
// exit code and which stream the text lands on. Every row gets a fresh temporary directory as both
// HOME and LOCALAPPDATA, so a KorvaneDesktop folder found there afterwards was made by that row.
// The help rows search standard output alone, while the refusal rows need it empty and look for
// the usage in the merged streams.
struct CliRun {
  int code;
  std::string out;  // standard output alone
  std::string all;  // standard output and error
};

// The directory is quoted for the shell but args is pasted in as it stands, so a row may hold
// several words.
CliRun run_cli(const TempDir& home, const std::string& args) {
  std::string env = "LOCALAPPDATA=" + mirandel::testing::shell_quote(home.path().string()) +
                    " HOME=" + mirandel::testing::shell_quote(home.path().string()) + " ";
  std::string command = env + MIRANDEL_CLI_PATH + " " + args;
  auto [code, out] = mirandel::testing::run_shell(command + " 2>/dev/null");
  // The merged streams need a second run of the same command, so args must be something that gives
  // the same result when repeated; comparing the exit codes checks that.
  auto [code_again, all] = mirandel::testing::run_shell(command + " 2>&1");
  EXPECT_EQ(code, code_again);
  return {code, out, all};
}

}  // namespace

TEST(CliCommandLine, VersionAndHelpDescribeEveryCommandAndOption) {
  struct Case {
    std::string args;
    std::vector<std::string> printed;  // each on standard output
  };
  // The newline in the version row ties the match to the end of the line, so a longer version that
  // begins with the same characters fails.
  const Case cases[] = {
      {"--version", {std::string("mirandel-cli ") + mirandel::APP_VERSION + "\n"}},
      {"--help",
       {"usage: mirandel-cli", "--choose PATH", "--cancel-dialogs", "--start-backend", "--version", "methods", "call",
        "batch", "serve", "parse", "search-debug", "COMMAND --help"}},
      {"-h", {"usage: mirandel-cli", "search-debug"}},
      {"--cancel-dialogs --help", {"usage: mirandel-cli"}},
      {"methods --help", {"methods [--arity]", "--arity"}},
      {"call --help", {"call METHOD [ARG ...]", "JSON", "Exit codes"}},
      {"batch --help", {"batch", "standard input", "Exit codes"}},
      {"serve --help", {"serve", "--host", "--port", "--web", "Exit codes"}},
      {"parse --help", {"parse PATH", "Exit codes"}},
      {"search-debug -h", {"search-debug", "--source", "--limit", "--sort", "Exit codes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir home;
    CliRun r = run_cli(home, c.args);
    EXPECT_EQ(r.code, 0) << r.all;
    for (const std::string& text : c.printed) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(home / "KorvaneDesktop")) << "help touched the data folder";
  }
}

TEST(CliCommandLine, UnknownCommandsAndOptionsPrintTheUsageAndExitTwo) {
  // The empty row runs the program with no arguments at all.
  const std::string cases[] = {
      "",
      "frobnicate",
      "frobnicate --help",
      "--frobnicate call initialize",
      "--choose",
      "methods --bogus",
      "batch extra",
      "call",
      "serve --bogus 1",
      "parse",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    TempDir home;
    CliRun r = run_cli(home, args);
    EXPECT_EQ(r.code, 2) << r.all;
    EXPECT_NE(r.all.find("usage: mirandel-cli"), std::string::npos) << r.all;
    EXPECT_EQ(r.out, "") << "the usage belongs on standard error";
    EXPECT_FALSE(std::filesystem::exists(home / "KorvaneDesktop")) << "a refused command line touched the data folder";
  }
}
