#pragma once
// AIProjectHistoryStore keeps a record of every completed project-wizard run (brief, blueprint,
// learning statement, result summary, selected papers, access queue) in
// ai_project_history.json, newest first, at most `limit` runs. Every stored value is bounded in
// size, so the history never becomes a second copy of the workspace. Nothing is held between
// calls: each operation reads the file under the store's lock; the previous usable file is kept
// in ai_project_history.json.bak and read when the main file is missing or damaged.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/staged_file.h"

namespace mirandel::ai {

class AIProjectHistoryStore {
 public:
  static constexpr int DEFAULT_LIMIT = 30;
  static constexpr size_t MAX_ID = 80;
  static constexpr size_t MAX_TITLE = 160;
  static constexpr size_t MAX_TIME = 80;
  static constexpr size_t MAX_BRIEF = 12000;
  static constexpr size_t MAX_BLUEPRINT = 80000;
  static constexpr size_t MAX_STATEMENT = 30000;
  static constexpr size_t MAX_SUMMARY = 4000;
  static constexpr size_t MAX_PAPERS = 40000;
  static constexpr size_t MAX_ACCESS_QUEUE = 20000;
  static constexpr size_t MAX_LIST_ENTRIES = 30;

  // An empty path means ai_project_history.json in the data folder. A limit below 1 throws
  // std::invalid_argument. Nothing is read or created here.
  explicit AIProjectHistoryStore(std::filesystem::path path = {}, int limit = DEFAULT_LIMIT);

  static std::filesystem::path default_path();
  const std::filesystem::path& path() const { return path_; }
  int limit() const { return limit_; }

  // Every entry, newest first.
  Json get_all() const;
  // Stores one run first in the list, replacing an entry with the same id, and answers the
  // stored entry. ValidationError "项目历史内容无效" for a payload that is no object; IoError
  // when the file cannot be written.
  Json save(const Json& payload);
  // Drops the entries with the trimmed id; true, and the file written, only if one was dropped.
  bool remove(const std::string& history_id);
  // Writes an empty history.
  void clear();
  // Import: every object of `entries` (anything but an array counts as none) normalised, the
  // first `limit` of them written.
  void replace_all(const Json& entries);
  // What replace_all would write, without writing.
  Json import_content(const Json& entries) const;
  // Puts `staged`, this file's next content written whole beside it, in place under the
  // store's lock, so no operation of the store runs in between; the previous file is kept
  // as every write keeps it. IoError when the rename fails.
  void replace_file(StagedFile& staged);

  // The value when its compact JSON has at most `max` characters; otherwise an object with
  // `truncated` true and a `preview` of the first max - 40 characters of that JSON. Such an
  // object stays as it is, so a stored preview survives being read and written again.
  static Json bounded(const Json& value, size_t max);
  // An entry in its stored shape; missing times become now.
  static Json normalize_entry(const Json& payload);

 private:
  Json _read() const;
  void _write(const Json& entries) const;

  std::filesystem::path path_;
  int limit_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace mirandel::ai
