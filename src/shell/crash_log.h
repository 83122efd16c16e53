#pragma once
#include <filesystem>
#include <string>

namespace mirandel::shell {

// Installs app.log in the data folder as the process log and a hook that logs failures
// nothing caught (escaping exceptions on any thread, fatal signals) at ERROR as "uncaught"
// with their stack trace. Never fails: without a usable file nothing is installed. Returns
// the log's path either way.
std::filesystem::path setup_crash_logging();

// The last `max_lines` lines of the log joined with "\n"; empty when it cannot be read.
// Undecodable bytes become U+FFFD; every kind of line break splits lines.
std::string read_recent_log(const std::filesystem::path& log_path, size_t max_lines = 30);

}  // namespace mirandel::shell
