#include "core/log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/ids.h"
#include "core/posix_io.h"

namespace mirandel::log {

namespace {

std::mutex log_mutex;
int log_fd = -1;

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

bool install_file(const std::filesystem::path& path) {
  int fd = posix::open_file(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_fd >= 0) ::close(log_fd);
  log_fd = fd;
  return true;
}

int file_descriptor() { return log_fd; }

void write(Level level, const std::string& message, const std::string& trace) {
  if (static_cast<int>(level) < static_cast<int>(Level::Warning)) return;
  std::string record = format_line(level, message) + "\n";
  if (!trace.empty()) {
    record += trace;
    if (record.back() != '\n') record.push_back('\n');
  }
  std::lock_guard<std::mutex> lock(log_mutex);
  // A log that cannot be written has nowhere to report that; the program goes on.
  if (log_fd >= 0) posix::write_all(log_fd, record.data(), record.size());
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
