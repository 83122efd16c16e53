#include "shell/crash_log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <typeinfo>

#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/posix_io.h"
#include "core/private_folder.h"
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

// What the fatal-signal hook writes, prepared at installation: the hook may use only
// async-signal-safe calls, so no time zone look-up, no strsignal and no allocation.
long utc_offset_seconds = 0;
char alternate_stack[64 * 1024];

struct SignalName {
  int number;
  const char* name;
};
const SignalName FATAL_SIGNALS[] = {
    {SIGSEGV, "Segmentation fault"}, {SIGBUS, "Bus error"}, {SIGFPE, "Floating point exception"},
    {SIGILL, "Illegal instruction"}, {SIGABRT, "Aborted"},
};

void put_digits(char* at, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "YYYY-MM-DD HH:MM:SS,mmm [ERROR] uncaught\n" for the local time, from the clock and the
// offset taken at installation; `out` holds at least 41 bytes. Returns the length.
size_t format_uncaught_line(char* out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long seconds = static_cast<long long>(now.tv_sec) + utc_offset_seconds;
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2);
  const char pattern[] = "0000-00-00 00:00:00,000 [ERROR] uncaught\n";
  std::memcpy(out, pattern, sizeof pattern - 1);
  put_digits(out, static_cast<long>(year), 4);
  put_digits(out + 5, static_cast<long>(month), 2);
  put_digits(out + 8, static_cast<long>(day), 2);
  put_digits(out + 11, static_cast<long>(rest / 3600), 2);
  put_digits(out + 14, static_cast<long>(rest / 60 % 60), 2);
  put_digits(out + 17, static_cast<long>(rest % 60), 2);
  put_digits(out + 20, now.tv_nsec / 1000000, 3);
  return sizeof pattern - 1;
}

void write_text(int fd, const char* text) { posix::write_all(fd, text, std::strlen(text)); }

// Only async-signal-safe calls here: the log's descriptor, the prepared texts and
// backtrace, whose library was loaded at installation.
void on_fatal_signal(int signal_number) {
  int fd = log::file_descriptor();
  if (fd >= 0 && !reporting.exchange(true)) {
    char line[64];
    posix::write_all(fd, line, format_uncaught_line(line));
    write_text(fd, "Fatal signal: ");
    const char* name = "unknown signal";
    for (const SignalName& known : FATAL_SIGNALS) {
      if (known.number == signal_number) name = known.name;
    }
    write_text(fd, name);
    write_text(fd, "\n");
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

fs::path setup_crash_logging() {
  fs::path path = data_directory() / "app.log";
  std::error_code ec;
  create_private_directories(path.parent_path(), ec);
  if (!log::install_file(path)) return path;
  // Load backtrace's library and let it allocate now, never first inside a signal handler.
  void* warmup[2];
  ::backtrace(warmup, 2);
  time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) utc_offset_seconds = local.tm_gmtoff;
  std::set_terminate(on_terminate);
  // A stack overflow leaves no stack for the hook on the main thread: give it its own.
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  bool has_stack = ::sigaltstack(&stack, nullptr) == 0;
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = has_stack ? SA_ONSTACK : 0;
  for (const SignalName& known : FATAL_SIGNALS) ::sigaction(known.number, &action, nullptr);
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
