#include "core/log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/ids.h"
#include "core/posix_io.h"
#include "core/text.h"

namespace mirandel::log {

namespace {

namespace fs = std::filesystem;

std::mutex log_mutex;
// Read without the lock by the fatal-signal hook; rotation keeps the number (dup3).
std::atomic<int> log_fd{-1};
fs::path log_path;            // guarded by log_mutex
std::uintmax_t log_size = 0;  // guarded by log_mutex

bool is_line_breaking(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

void append_escape(std::string& out, char32_t cp) {
  char buffer[12];
  if (cp == '\n') {
    out += "\\n";
  } else if (cp == '\r') {
    out += "\\r";
  } else if (cp == '\t') {
    out += "\\t";
  } else {
    std::snprintf(buffer, sizeof buffer, cp <= 0xFF ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(cp));
    out += buffer;
  }
}

// Control characters and line separators escaped; with `backslashes` also "\\", so that an
// escaped field reads back unambiguously.
std::string escape(std::string_view text, bool backslashes) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text::decode(text)) {
    if (is_line_breaking(cp)) {
      append_escape(out, cp);
    } else if (backslashes && cp == '\\') {
      out += "\\\\";
    } else {
      text::append_utf8(out, cp);
    }
  }
  return out;
}

// Moves a full log aside (replacing the older one), so the log never grows without bound.
void set_aside_if_full(const fs::path& path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < MAX_FILE_BYTES) return;
  fs::rename(path, fs::path(path.string() + ".1"), ec);
}

// Opens the log file for appending, readable by its owner only (also when an older build
// left it readable by all); -1 when it cannot be opened.
int open_log(const fs::path& path, std::uintmax_t& size) {
  int fd = posix::open_file(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fchmod(fd, 0600);
  size = static_cast<std::uintmax_t>(info.st_size);
  return fd;
}

// Puts `fd` in place of the current log descriptor, keeping its number. Holds log_mutex.
void replace_descriptor(int fd) {
  int current = log_fd.load();
  if (current < 0) {
    log_fd.store(fd);
  } else if (::dup3(fd, current, O_CLOEXEC) >= 0) {
    ::close(fd);
  } else {
    log_fd.store(fd);
    ::close(current);
  }
}

// Holds log_mutex.
void rotate_if_full() {
  if (log_size < MAX_FILE_BYTES || log_path.empty()) return;
  set_aside_if_full(log_path);
  std::uintmax_t size = 0;
  int fd = open_log(log_path, size);
  if (fd < 0) return;  // keep writing to the old file rather than lose records
  replace_descriptor(fd);
  log_size = size;
}

// "module(mangled+0x12) [0x...]" -> "module(demangled+0x12) [0x...]"
std::string demangle_frame(const char* frame) {
  std::string line(frame);
  size_t open = line.find('(');
  size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return line;
  std::string out = line.substr(0, open + 1) + name + line.substr(plus);
  std::free(name);
  return out;
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
    case Level::Critical:
      return "CRITICAL";
  }
  return "ERROR";
}

std::string format_line(Level level, const std::string& message) {
  return local_log_time(std::chrono::system_clock::now()) + " [" + level_name(level) + "] " + message;
}

std::string field(std::string_view text, size_t max_chars) {
  std::string cut = text::cut(text, max_chars);
  std::string out = escape(cut, true);
  if (cut.size() < text.size()) out += "…";
  return out;
}

bool install_file(const fs::path& path) {
  std::lock_guard<std::mutex> lock(log_mutex);
  set_aside_if_full(path);
  std::uintmax_t size = 0;
  int fd = open_log(path, size);
  if (fd < 0) return false;
  replace_descriptor(fd);
  log_path = path;
  log_size = size;
  return true;
}

int file_descriptor() { return log_fd.load(); }

void write(Level level, const std::string& message, const std::string& trace) {
  if (static_cast<int>(level) < static_cast<int>(Level::Warning)) return;
  std::string record = format_line(level, escape(message, false)) + "\n";
  if (!trace.empty()) {
    record += trace;
    if (record.back() != '\n') record.push_back('\n');
  }
  std::lock_guard<std::mutex> lock(log_mutex);
  // A log that cannot be written has nowhere to report that; the program goes on.
  int fd = log_fd.load();
  if (fd < 0) return;
  if (posix::write_all(fd, record.data(), record.size())) log_size += record.size();
  rotate_if_full();
}

std::string stack_trace(int skip) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out = "Traceback (most recent call first):\n";
  for (int i = skip; i < count; ++i) {
    out += "  ";
    out += symbols ? demangle_frame(symbols[i]) : "?";
    out += "\n";
  }
  std::free(symbols);
  return out;
}

}  // namespace mirandel::log
