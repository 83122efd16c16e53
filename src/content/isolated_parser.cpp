#include "content/isolated_parser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "content/damaged_document.h"
#include "content/document_parser.h"
#include "content/pdf_reader.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/posix_io.h"

extern char** environ;

namespace mirandel::content {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* HELPER_NAME = "mirandel-parse-child";
constexpr const char* PDF_PAGES_FLAG = "--pdf-pages";

// A record holds at most 1 000 000 characters; an answer far larger is not one of ours.
constexpr size_t MAX_ANSWER_BYTES = 256'000'000;

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

struct Child {
  pid_t pid;
  int output;  // read end of the child's standard output
};

// Starts the helper with nothing inherited but its standard output (a pipe to us), in a
// process group of its own so that it and anything it starts can be killed together. Nothing
// with errno set when it cannot be started.
std::optional<Child> spawn_helper(const fs::path& helper, std::vector<std::string> args) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors the program opened without O_CLOEXEC (sockets, the data folder's lock) stay
  // out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix::init_own_group_spawn_attributes(attributes);

  std::string program = helper.string();
  std::vector<char*> argv{program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_ends[1]);
  if (spawn_error != 0) {
    ::close(pipe_ends[0]);
    errno = spawn_error;
    return std::nullopt;
  }
  return Child{pid, pipe_ends[0]};
}

// Reads the child's whole output until it closes it. False when the deadline passed, reading
// failed or the output grew past any real answer.
bool read_answer(int fd, Clock::time_point deadline, std::string& out) {
  char buffer[1 << 16];
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > MAX_ANSWER_BYTES) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The child's wait status once it has ended, killing its process group at the deadline. A
// child that closed its output is normally already gone, so the first waits are short.
int wait_for(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(100);
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10'000));
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string describe_end(int status) {
  if (status == -1) return "was lost";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// Turns the child's answer into the record, or throws what the parse in the child threw;
// anything else it may have written is a damaged file.
Json take_answer(const std::string& path_value, const std::string& output) {
  Json answer = Json::parse(output, nullptr, false);
  if (answer.is_object() && answer.contains("record") && answer["record"].is_object()) {
    return std::move(answer["record"]);
  }
  const Json error = answer.is_object() ? answer.value("error", Json()) : Json();
  auto text_of = [&](const char* key) {
    return error.is_object() && error.contains(key) && error[key].is_string() ? error[key].get<std::string>() : "";
  };
  if (text_of("kind") == "parse" && !text_of("message").empty()) throw DocumentParseError(text_of("message"));
  if (text_of("kind") == "io" && error.contains("errno") && error["errno"].is_number_integer()) {
    for (auto known : {IoError::Operation::Read, IoError::Operation::Write, IoError::Operation::Replace}) {
      if (text_of("operation") == IoError::operation_name(known)) {
        throw IoError(known, path_value, error["errno"].get<int>());
      }
    }
  }
  throw DocumentParseError(damaged_message(path_value));
}

template <typename Number>
bool parse_number(const char* text, Number& value) {
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, value);
  return error == std::errc() && stop == end && stop != text;
}

// Lowers a limit of this process; it can only go down from what the process was given.
void set_limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit current{};
  if (::getrlimit(resource, &current) != 0) return;
  rlimit wanted{std::min(soft, current.rlim_max), std::min(hard, current.rlim_max)};
  ::setrlimit(resource, &wanted);
}

}  // namespace

fs::path find_parse_helper() {
  for (const fs::path& folder : helper_program_directories()) {
    fs::path helper = folder / HELPER_NAME;
    if (is_executable_file(helper)) return helper;
  }
  fs::path built(MIRANDEL_PARSE_CHILD_BUILD_PATH);
  if (is_executable_file(built)) return built;
  return {};
}

namespace {

struct HelperRun {
  bool started = false;
  int start_error = 0;                // errno when it could not be started
  std::optional<std::string> output;  // set when it answered and exited with 0
};

// Runs the helper with `args` under `limits`; a child that did not answer in time, ended
// abnormally or exited with an error gives no output (and is logged with `what`).
HelperRun run_helper(const fs::path& helper, std::vector<std::string> args, const ChildLimits& limits,
                     const std::string& what) {
  HelperRun run;
  std::optional<Child> child = spawn_helper(helper, std::move(args));
  if (!child) {
    run.start_error = errno;
    return run;
  }
  run.started = true;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.wall_seconds));
  std::string output;
  bool answered = read_answer(child->output, deadline, output);
  if (!answered) ::kill(-child->pid, SIGKILL);
  ::close(child->output);
  int status = wait_for(child->pid, deadline);
  if (!answered || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    log::warning("document parser: the child reading " + what + " " +
                 (answered ? describe_end(status) : "was stopped (time or output limit)"));
    return run;
  }
  run.output = std::move(output);
  return run;
}

std::vector<std::string> limit_args(const ChildLimits& limits, const std::string& path_value) {
  return {std::to_string(limits.memory_bytes), std::to_string(limits.cpu_seconds), path_value};
}

// A private temporary file holding `bytes`, removed with this object.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(std::string_view bytes) {
    std::string pattern = (fs::temp_directory_path() / "mirandel-pdf-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw DocumentParseError("cannot keep the PDF for reading: " + std::string(std::strerror(errno)));
    path_ = pattern;
    bool written = posix::write_all(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (!written) throw DocumentParseError("cannot keep the PDF for reading");
  }
  ~TemporaryCopy() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

Json parse_document_isolated(const std::string& path_value, const IsolationOptions& options) {
  const fs::path helper = options.helper.empty() ? find_parse_helper() : options.helper;
  if (helper.empty()) {
    log::warning("document parser: no " + std::string(HELPER_NAME) + " found; parsing in process");
    return parse_document(path_value);
  }
  HelperRun run = run_helper(helper, limit_args(options.limits, path_value), options.limits, path_value);
  if (!run.started) {
    log::warning("document parser: cannot start " + helper.string() + ": " + std::strerror(run.start_error) +
                 "; parsing in process");
    return parse_document(path_value);
  }
  if (!run.output) throw DocumentParseError(damaged_message(path_value));
  return take_answer(path_value, *run.output);
}

std::vector<std::string> pdf_page_texts_isolated(std::string_view bytes, size_t max_pages, size_t budget,
                                                 const IsolationOptions& options) {
  const fs::path helper = options.helper.empty() ? find_parse_helper() : options.helper;
  if (helper.empty()) throw DocumentParseError("no " + std::string(HELPER_NAME) + " to read the PDF");
  TemporaryCopy copy(bytes);
  std::vector<std::string> args = limit_args(options.limits, copy.path());
  args.insert(args.end(), {PDF_PAGES_FLAG, std::to_string(max_pages), std::to_string(budget)});
  HelperRun run = run_helper(helper, std::move(args), options.limits, "a downloaded PDF");
  if (!run.started) throw DocumentParseError("cannot start " + helper.string() + ": " + std::strerror(run.start_error));
  if (!run.output) throw DocumentParseError("the PDF could not be read");
  Json answer = Json::parse(*run.output, nullptr, false);
  if (!answer.is_object() || !answer.contains("pages") || !answer["pages"].is_array()) {
    throw DocumentParseError("the PDF could not be read");
  }
  std::vector<std::string> pages;
  for (const Json& page : answer["pages"]) {
    if (!page.is_string()) throw DocumentParseError("the PDF could not be read");
    pages.push_back(page.get<std::string>());
  }
  return pages;
}

int run_parse_child(int argc, char** argv) {
  size_t memory_bytes = 0;
  unsigned cpu_seconds = 0;
  size_t max_pages = 0;
  size_t budget = 0;
  const bool pdf_pages = argc == 7 && std::strcmp(argv[4], PDF_PAGES_FLAG) == 0 && parse_number(argv[5], max_pages) &&
                         parse_number(argv[6], budget);
  if ((argc != 4 && !pdf_pages) || !parse_number(argv[1], memory_bytes) || !parse_number(argv[2], cpu_seconds)) {
    const char usage[] = "usage: mirandel-parse-child MEMORY_BYTES CPU_SECONDS PATH [--pdf-pages MAX_PAGES BUDGET]\n";
    posix::write_all(STDERR_FILENO, usage, sizeof usage - 1);
    return 2;
  }
  // A crash must not leave a core file as large as the address space allowed.
  set_limit(RLIMIT_CORE, 0, 0);
  set_limit(RLIMIT_AS, memory_bytes, memory_bytes);
  // SIGXCPU at the soft limit, SIGKILL a second later should it be caught.
  set_limit(RLIMIT_CPU, cpu_seconds, rlim_t{cpu_seconds} + 1);

  Json answer;
  try {
    if (pdf_pages) {
      std::optional<std::string> bytes = read_file(argv[3]);
      if (!bytes) return 3;
      answer = {{"pages", read_pdf_page_texts(*bytes, max_pages, budget)}};
    } else {
      answer = {{"record", parse_document(argv[3])}};
    }
  } catch (const DamagedDocument& error) {
    answer = {{"error", {{"kind", "parse"}, {"message", error.what()}}}};
  } catch (const DocumentParseError& error) {
    answer = {{"error", {{"kind", "parse"}, {"message", error.what()}}}};
  } catch (const IoError& error) {
    if (error.details() == nullptr) return 3;
    answer = {{"error",
               {{"kind", "io"},
                {"operation", IoError::operation_name(error.details()->operation)},
                {"errno", error.details()->error_number}}}};
  } catch (const std::exception&) {
    // Out of memory under the limit, or a reader's unexpected failure: the parent words it.
    return 3;
  }
  std::string line = dump_compact(answer);
  line.push_back('\n');
  return posix::write_all(STDOUT_FILENO, line.data(), line.size()) ? 0 : 3;
}

}  // namespace mirandel::content
