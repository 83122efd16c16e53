#pragma once
// Small helpers shared by the reading-list tests: paper records, the keys of a listing, and
// a way to make every write of a small store fail.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace mirandel::testing {

inline std::vector<std::string> keywords(const Json& entries) {
  std::vector<std::string> out;
  for (const Json& entry : entries) out.push_back(entry["keyword"].get<std::string>());
  return out;
}

inline std::vector<std::string> titles(const Json& entries) {
  std::vector<std::string> out;
  for (const Json& entry : entries) out.push_back(entry["title"].get<std::string>());
  return out;
}

inline Json paper(const std::string& title, const std::string& detail_url = "") {
  Json p = Json::object();
  p["title"] = title;
  p["authors"] = "A. Author";
  p["journal"] = "Journal";
  p["year"] = "2024";
  p["detail_url"] = detail_url;
  return p;
}

// A folder where the temporary file must go makes every write fail, also for root.
inline void block_writes(const std::filesystem::path& store_path) {
  std::filesystem::path temp = store_path;
  std::filesystem::create_directories(temp.replace_extension(".tmp"));
}

}  // namespace mirandel::testing
