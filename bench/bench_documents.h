#pragma once
// Workspace documents of a chosen size for the benchmarks: projects of courses holding
// notes and flashcards of Chinese text, shaped as the program writes them.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/ids.h"
#include "core/json.h"

namespace mirandel::bench {

inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline Json stamped(Json record) {
  record["created_at"] = "2025-03-01T06:05:09+00:00";
  record["updated_at"] = "2025-03-01T06:05:09+00:00";
  return record;
}

// `projects` projects of `courses` courses, each with `notes` notes and `cards` flashcards.
// One project of 50 × 200 × 200 is about 13 MB written with indentation.
inline Json workspace_of(int projects, int courses, int notes, int cards) {
  Json doc = Json::array();
  for (int p = 0; p < projects; ++p) {
    Json project = stamped({{"id", new_id()}, {"name", "项目 " + std::to_string(p)}});
    project["courses"] = Json::array();
    for (int c = 0; c < courses; ++c) {
      Json course = stamped({{"id", new_id()}, {"name", "课程 " + std::to_string(c)}});
      course["notes"] = Json::array();
      for (int n = 0; n < notes; ++n) {
        course["notes"].push_back(stamped({{"id", new_id()},
                                           {"type", "manual"},
                                           {"title", "笔记 " + std::to_string(n)},
                                           {"body", repeat("这是一段学习笔记的正文，记录课堂上的要点。", 6)},
                                           {"source", nullptr},
                                           {"tags", Json::array({"重点", "复习"})}}));
      }
      course["flashcards"] = Json::array();
      for (int k = 0; k < cards; ++k) {
        course["flashcards"].push_back(stamped({{"id", new_id()},
                                                {"front", "问题 " + std::to_string(k) + "：这个概念是什么？"},
                                                {"back", repeat("答案的内容。", 8)},
                                                {"status", "learning"},
                                                {"box", 1},
                                                {"due_date", "2025-03-01"},
                                                {"review_history", Json::array()}}));
      }
      project["courses"].push_back(std::move(course));
    }
    doc.push_back(std::move(project));
  }
  return doc;
}

// A throw-away data folder for a benchmark that runs the program's own start-up: LOCALAPPDATA
// and HOME point into it, so nothing reaches the real data folder. Removed at the end.
class ScratchDataFolder {
 public:
  explicit ScratchDataFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    setenv("LOCALAPPDATA", path_.c_str(), 1);
    setenv("HOME", path_.c_str(), 1);
  }
  ~ScratchDataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDataFolder(const ScratchDataFolder&) = delete;
  ScratchDataFolder& operator=(const ScratchDataFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mirandel::bench
