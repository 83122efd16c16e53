/*
 * Makes and checks random record ids, and turns clock readings into text. Each thread draws ids
 * from its own generator, so callers need no lock. The formatters break a time point down in UTC
 * or local time; the forms without an argument pass in the current time.
 */
#include "core/ids.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <random>

namespace mirandel {

std::string new_id() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seq);
  }()};
  std::array<unsigned char, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint64_t r = engine();
    for (size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  // Byte 6 gets version 4 in its high half and byte 8 the variant bits 10 on top: 0xFF becomes
  // 0x4F and 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
  }
  return out;
}

// Tests length and alphabet, not the version bits: 32 zeros pass, while uppercase or dashes fail.
bool is_record_id(std::string_view value) {
  if (value.size() != 32) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string iso_utc(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

std::string now_iso() { return iso_utc(std::chrono::system_clock::now()); }

std::string local_date(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string local_date() { return local_date(std::chrono::system_clock::now()); }

std::string local_log_time(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  // A time_t carries no milliseconds, so they come from the time point: 9123 ms gives 123.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s,%03d", buf, static_cast<int>(ms));
  return out;
}

// Only the difference between two readings means anything; wall clock changes do not affect it.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace mirandel
