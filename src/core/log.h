#pragma once
// The process-wide log. Records below WARNING are dropped; records at or above it go to the
// installed log file, one line each: "2025-03-01 14:05:09,123 [ERROR] message".
#include <filesystem>
#include <string>

namespace mirandel::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

const char* level_name(Level level);
// Formats one record's first line (without the line feed).
std::string format_line(Level level, const std::string& message);

// Opens `path` for appending and sends every later record there. False when it cannot be
// opened (nothing is logged then).
bool install_file(const std::filesystem::path& path);
// The file descriptor of the log file, or -1; for the fatal-signal hook, which may not lock.
int file_descriptor();

void write(Level level, const std::string& message, const std::string& trace = "");
inline void warning(const std::string& message) { write(Level::Warning, message); }
inline void error(const std::string& message, const std::string& trace = "") { write(Level::Error, message, trace); }

// Stack trace of the calling thread, one frame per line.
std::string stack_trace(int skip = 1);

}  // namespace mirandel::log
