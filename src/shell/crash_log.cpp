#include "shell/crash_log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/posix_io.h"
#include "core/text.h"

namespace mirandel::shell {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> reporting{false};

// An exception escaped a thread (or main): log it with the stack where it was thrown, which
// is still intact because nothing caught it, then end as the runtime would.
[[noreturn]] void on_terminate() {
  if (!reporting.exchange(true)) {
    std::string what = "unknown failure";
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        const char* type = typeid(error).name();
        int status = 0;
        char* pretty = abi::__cxa_demangle(type, nullptr, nullptr, &status);
        what = std::string(status == 0 && pretty ? pretty : type) + ": " + error.what();
        std::free(pretty);
      } catch (...) {
        what = "non-standard exception";
      }
    }
    log::error("uncaught", log::stack_trace(2) + what + "\n");
  }
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

// Only async-signal-safe calls here: the log's descriptor and backtrace_symbols_fd.
void on_fatal_signal(int signal_number) {
  int fd = log::file_descriptor();
  if (fd >= 0 && !reporting.exchange(true)) {
    std::string line = log::format_line(log::Level::Error, "uncaught") + "\n";
    posix::write_all(fd, line.data(), line.size());
    const char* name = strsignal(signal_number);
    posix::write_all(fd, "Fatal signal: ", 14);
    if (name) posix::write_all(fd, name, std::strlen(name));
    posix::write_all(fd, "\n", 1);
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

fs::path setup_crash_logging() {
  fs::path path = data_directory() / "app.log";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!log::install_file(path)) return path;
  // Make sure backtrace's library is loaded now, not first inside a signal handler.
  void* warmup[1];
  ::backtrace(warmup, 1);
  std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_fatal_signal);
  return path;
}

std::string read_recent_log(const fs::path& log_path, size_t max_lines) {
  auto bytes = read_file(log_path);
  if (!bytes) return "";
  std::u32string cps = text::decode(*bytes);
  std::vector<std::string> lines;
  std::u32string current;
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    bool is_break = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
                    c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!is_break) {
      current.push_back(c);
      continue;
    }
    if (c == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
    lines.push_back(text::encode(current));
    current.clear();
  }
  if (!current.empty()) lines.push_back(text::encode(current));
  size_t start = lines.size() > max_lines ? lines.size() - max_lines : 0;
  std::string out;
  for (size_t i = start; i < lines.size(); ++i) {
    if (i > start) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace mirandel::shell
