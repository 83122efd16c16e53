#pragma once
// Settings: every outside host and address the program talks to. A default for each key;
// an optional read-only settings.json in the data folder overrides the defaults, and an
// environment variable MIRANDEL_<KEY> (key in capitals) overrides both.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mirandel {

struct SettingInfo {
  const char* key;
  const char* default_value;
  const char* meaning;
};

// Every known key with its default, in the order the README lists them.
const std::vector<SettingInfo>& setting_keys();

// The value of a known key (throws std::out_of_range for an unknown one). settings.json is
// read on every call so a test or user can change it between runs of one process.
std::string setting(const std::string& key);
std::string setting(const std::string& key, const std::filesystem::path& data_dir);

}  // namespace mirandel
