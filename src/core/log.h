#pragma once
// The process-wide log. Records below WARNING are dropped; records at or above it go to the
// installed log file, one line each: "2025-03-01 14:05:09,123 [ERROR] message".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirandel::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// Past this size the log file becomes `<name>.1` (replacing the older one) and a new file
// starts, at installation and while writing.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 5 * 1024 * 1024;
// Default cut of a field that comes from outside (a page's method name, an address).
inline constexpr size_t MAX_FIELD_CHARS = 200;

const char* level_name(Level level);
// Formats one record's first line (without the line feed).
std::string format_line(Level level, const std::string& message);

// Text from outside made fit for one log line: cut to `max_chars` code points, backslashes,
// control characters and line separators escaped, so it can neither forge nor flood lines.
std::string field(std::string_view text, size_t max_chars = MAX_FIELD_CHARS);

// Opens `path` (created readable by the owner only) for appending and sends every later
// record there. False when it cannot be opened (nothing is logged then).
bool install_file(const std::filesystem::path& path);
// The file descriptor of the log file, or -1; for the fatal-signal hook, which may not lock.
// The number stays the same for the life of the process, across rotations.
int file_descriptor();

// The message's control characters are escaped, so a record is one line; `trace` follows
// it as written.
void write(Level level, const std::string& message, const std::string& trace = "");
inline void warning(const std::string& message) { write(Level::Warning, message); }
inline void error(const std::string& message, const std::string& trace = "") { write(Level::Error, message, trace); }

// Stack trace of the calling thread, one frame per line.
std::string stack_trace(int skip = 1);

}  // namespace mirandel::log
