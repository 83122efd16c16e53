#pragma once
// Record ids, timestamps and calendar dates.
#include <chrono>
#include <string>
#include <string_view>

namespace mirandel {

// 32 lowercase hexadecimal digits of a random version-4 UUID.
std::string new_id();
// True for exactly 32 lowercase hexadecimal digits: the only ids allowed to become file names.
bool is_record_id(std::string_view value);

// Current UTC time, ISO 8601 with whole seconds and "+00:00", e.g. 2025-03-01T06:05:09+00:00.
std::string now_iso();
std::string iso_utc(std::chrono::system_clock::time_point when);
// Local calendar date (honours TZ) as YYYY-MM-DD.
std::string local_date();
std::string local_date(std::chrono::system_clock::time_point when);
// Local date and time with milliseconds, as the log writes it: 2025-03-01 14:05:09,123.
std::string local_log_time(std::chrono::system_clock::time_point when);

// Seconds of a monotonic clock, for caches.
double monotonic_seconds();

}  // namespace mirandel
