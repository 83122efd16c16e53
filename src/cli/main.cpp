// mirandel-cli: the headless driver. It builds the same DesktopApi as the desktop program,
// without windows, on the same data folder rule, and calls its methods.
#include <filesystem>
#include <iostream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/driver.h"
#include "cli/serve_command.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/private_folder.h"
#include "core/version.h"
#include "shell/backend_launcher.h"
#include "shell/call_dispatcher.h"
#include "shell/crash_log.h"
#include "shell/data_folder_move.h"
#include "shell/headless_window.h"
#include "shell/instance_lock.h"
#include "shell/method_table.h"
#include "shell/startup.h"

namespace mirandel::cli {

std::vector<CliCommand>& extra_commands() {
  static std::vector<CliCommand> commands;
  return commands;
}

namespace {
// The headless driver leaves the AI service alone unless asked to start one.
bool start_backend = false;
}  // namespace

std::shared_ptr<shell::DesktopApi> open_driver_api() {
  // Before the lock is taken on it: the folder of earlier versions moves to its new place.
  shell::DataFolderMoveOutcome moved = shell::move_legacy_data_folder();
  switch (shell::acquire_driver_lock(data_directory())) {
    case shell::DriverLock::Acquired:
      break;
    case shell::DriverLock::DesktopRunning:
      std::cerr << "桌面程序正在使用此数据目录，请先关闭它再运行命令行调用：" << data_directory().string() << std::endl;
      std::exit(3);
    case shell::DriverLock::Unavailable:
      // Without the lock nothing keeps another writer out of the folder.
      std::cerr << shell::LOCK_UNAVAILABLE_MESSAGE << std::endl;
      std::exit(4);
  }
  // Failures go to the folder's app.log, as the desktop program's do: the person is shown
  // only a sentence. The folder is made the owner's alone first, as the desktop program does.
  secure_data_directory();
  std::filesystem::path crash_log = shell::setup_crash_logging();
  if (!moved.warning.empty()) log::warning(moved.warning);
  return shell::build_desktop_api(start_backend ? shell::ensure_local_backend() : shell::configured_backend_client(),
                                  crash_log);
}

namespace {

constexpr const char* OPTIONS_HELP =
    "Options, before the command:\n"
    "  --choose PATH      answer the file dialog a call opens with PATH (repeat it for several\n"
    "                     files; a single-file or save dialog takes the first)\n"
    "  --cancel-dialogs   cancel every file dialog\n"
    "  --start-backend    start the local AI service (MirandelBackend) when no compatible one\n"
    "                     answers at backend_url, as the desktop program does\n"
    "  -h, --help         show this help and exit\n"
    "  --version          print the version and exit\n";

struct BuiltIn {
  const char* name;
  const char* usage;  // one line for the command list
  const char* help;   // what `COMMAND --help` adds
};

const BuiltIn BUILT_IN[] = {
    {"methods", "methods [--arity]        list the methods the page can call, in order",
     "  --arity   only the built methods, each followed by its argument count\n"},
    {"call", "call METHOD [ARG ...]    call a method; each ARG is one JSON value",
     "Prints the answer as one JSON line. Each ARG is one JSON value, positional as the page\n"
     "passes them, for example: call create_project '\"My project\"'.\n"
     "Exit codes: 0 answered, 1 the call failed, 2 an ARG is not JSON, 3 the desktop program\n"
     "holds the data folder, 4 the data folder cannot be locked.\n"},
    {"batch", "batch                    read [\"METHOD\", ARG, ...] lines from standard input",
     "Runs each line's call in order in one process (running jobs and caches carry over) and\n"
     "prints one answer line for each; blank lines are skipped.\n"
     "Exit codes: 0 every line answered, 1 some line could not be read or answered, 3 and 4 as\n"
     "for call.\n"},
    {"serve", SERVE_USAGE, SERVE_HELP},
};

const char* const USAGE_LINE = "usage: mirandel-cli [OPTION]... COMMAND [ARG]...\n";

void list_commands(std::ostream& out) {
  out << "Commands:\n";
  for (const BuiltIn& command : BUILT_IN) out << "  " << command.usage << "\n";
  for (const auto& command : extra_commands()) out << "  " << command.usage << "\n";
}

// The short form, for a command line that could not be read: exit code 2.
int usage() {
  std::cerr << USAGE_LINE;
  list_commands(std::cerr);
  std::cerr << "Try 'mirandel-cli --help' for more.\n";
  return 2;
}

int help() {
  std::cout << USAGE_LINE
            << "The headless driver of Mirandel: it runs the desktop program's API without windows, on the\n"
               "same data folder (KorvaneDesktop in LOCALAPPDATA when that is set, else in\n"
               "$XDG_DATA_HOME or ~/.local/share).\n\n"
            << OPTIONS_HELP << "\n";
  list_commands(std::cout);
  std::cout << "\n'mirandel-cli COMMAND --help' describes one command.\n"
               "Exit codes: 0 done, 1 a call failed, 2 a command line it cannot read, 3 the desktop\n"
               "program holds the data folder, 4 the data folder cannot be locked.\n";
  return 0;
}

int version() {
  std::cout << "mirandel-cli " << APP_VERSION << std::endl;
  return 0;
}

// `mirandel-cli COMMAND --help`; false when there is no such command.
bool command_help(const std::string& name) {
  for (const BuiltIn& command : BUILT_IN) {
    if (name != command.name) continue;
    std::string text = command.help;
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::cout << "usage: mirandel-cli [OPTION]... " << command.usage << "\n" << text;
    return true;
  }
  for (const auto& command : extra_commands()) {
    if (name != command.name) continue;
    std::cout << "usage: mirandel-cli " << command.usage << "\n" << command.help;
    if (!command.help.empty() && command.help.back() != '\n') std::cout << "\n";
    return true;
  }
  return false;
}

bool is_help(const std::string& word) { return word == "--help" || word == "-h"; }

struct Driver {
  std::shared_ptr<shell::DesktopApi> api;

  // Prints the answer line of a call that was read; false when it produced no answer.
  bool call(const shell::Call& call) {
    if (call.status != shell::Call::Ready) {
      std::cerr << shell::refusal_message(call) << std::endl;
      return false;
    }
    shell::CallOutcome outcome = shell::run_call(*api, call.method, call.args, call.reach);
    if (outcome.ok) {
      std::cout << outcome.text << std::endl;
    } else {
      std::cerr << "调用失败：" << call.method << "：" << outcome.text << std::endl;
    }
    return outcome.ok;
  }
};

Driver make_driver(const std::vector<std::string>& chosen, bool cancel) {
  Driver driver;
  driver.api = open_driver_api();
  driver.api->attach_main_window(std::make_shared<shell::HeadlessWindow>(chosen, cancel));
  driver.api->attach_portal_window(std::make_shared<shell::HeadlessPortalWindow>());
  return driver;
}

enum class LineRead { Line, TooLong, End };

// Reads standard input up to the next line feed without holding more than one call's worth:
// the rest of a longer line is skipped.
LineRead read_line(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  bool too_long = false;
  for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    if (line.size() >= shell::MAX_CALL_BYTES) {
      too_long = true;
      std::string().swap(line);
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!any) return LineRead::End;
  return too_long ? LineRead::TooLong : LineRead::Line;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> chosen;
  bool cancel = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--choose" && i + 1 < argc) {
      chosen.emplace_back(argv[++i]);
    } else if (option == "--cancel-dialogs") {
      cancel = true;
    } else if (option == "--start-backend") {
      start_backend = true;
    } else if (is_help(option)) {
      return help();
    } else if (option == "--version") {
      return version();
    } else if (option.rfind("-", 0) == 0) {
      std::cerr << "unknown option: " << option << "\n";
      return usage();
    } else {
      break;
    }
  }
  if (i >= argc) return usage();
  std::string command = argv[i++];
  std::vector<std::string> rest(argv + i, argv + argc);
  if (!rest.empty() && is_help(rest[0])) {
    if (command_help(command)) return 0;
    std::cerr << "unknown command: " << command << "\n";
    return usage();
  }

  if (command == "methods" && rest.size() == 1 && rest[0] == "--arity") {
    // What the page's typed module is checked against.
    for (const auto& entry : shell::exposed_methods()) {
      if (entry.invoke) std::cout << entry.name << " " << entry.arity << "\n";
    }
    return 0;
  }
  if (command == "methods") {
    if (!rest.empty()) return usage();
    for (const auto& name : shell::DesktopApi::exposed_method_names()) std::cout << name << "\n";
    return 0;
  }
  if (command == "call") {
    if (rest.empty()) return usage();
    shell::Call call = shell::read_word_call(rest[0], std::span(rest).subspan(1));
    // Input that cannot be a call is refused before the data folder is taken.
    if (call.bad_argument) {
      std::cerr << "参数不是合法的 JSON：" << rest[*call.bad_argument + 1] << std::endl;
      return 2;
    }
    if (call.status == shell::Call::TooLarge || call.status == shell::Call::Malformed) {
      std::cerr << shell::refusal_message(call) << std::endl;
      return 2;
    }
    Driver driver = make_driver(chosen, cancel);
    return driver.call(call) ? 0 : 1;
  }
  if (command == "batch") {
    if (!rest.empty()) return usage();
    Driver driver = make_driver(chosen, cancel);
    bool all_answered = true;
    std::string line;
    for (LineRead read; (read = read_line(std::cin, line)) != LineRead::End;) {
      shell::Call call;
      if (read == LineRead::Line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        call = shell::read_batch_call(line);
      } else {
        call.status = shell::Call::TooLarge;
      }
      if (call.status == shell::Call::Malformed) {
        std::cerr << "每行应为 [\"METHOD\", ARG, ...]：" << line << std::endl;
        all_answered = false;
        continue;
      }
      all_answered = driver.call(call) && all_answered;
    }
    return all_answered ? 0 : 1;
  }
  if (command == "serve") return run_serve(rest, chosen, cancel);
  for (const auto& extra : extra_commands()) {
    if (extra.name == command) return extra.run(rest);
  }
  std::cerr << "unknown command: " << command << "\n";
  return usage();
}

}  // namespace mirandel::cli

int main(int argc, char** argv) { return mirandel::cli::run(argc, argv); }
