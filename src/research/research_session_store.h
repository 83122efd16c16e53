#pragma once
// ResearchSessionStore keeps saved research sessions (a snapshot of one piece of paper
// research: query, filters, up to eight papers, AI answer, comparison, relation graph) and
// search alerts in research_sessions.json, as {"sessions": [...], "alerts": [...]}, each list
// newest first and at most `limit` long. Every value the page sends is bounded in size before
// it is stored. Nothing is held between calls: every operation reads the file under the
// store's lock; a copy of the previous file, when it was usable, is kept in
// research_sessions.json.bak and read when the main file is missing or damaged (null included).
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/staged_file.h"

namespace mirandel::research {

namespace fs = std::filesystem;

class ResearchSessionStore {
 public:
  static constexpr int DEFAULT_LIMIT = 30;
  static constexpr size_t MAX_ID = 80;
  static constexpr size_t MAX_TITLE = 160;
  static constexpr size_t MAX_QUERY = 500;
  static constexpr size_t MAX_AI = 20000;
  static constexpr size_t MAX_FILTERS = 5000;
  static constexpr size_t MAX_COMPARE = 40000;
  static constexpr size_t MAX_RELATIONS = 20000;
  static constexpr size_t MAX_PAPERS = 8;
  static constexpr size_t MAX_PAPER_ABSTRACT = 12000;
  static constexpr size_t MAX_PAPER_VALUE = 2000;
  static constexpr size_t MAX_SEEN_KEYS = 500;
  static constexpr size_t MAX_SEEN_KEY = 240;
  static constexpr int MAX_NEW_COUNT = 999;
  static constexpr size_t MAX_ALERT_TIME = 80;
  static constexpr size_t MAX_IMPORTED_SESSION = 80000;
  static constexpr size_t MAX_IMPORTED_ALERT = 10000;

  // An empty path means research_sessions.json in the data folder. A limit below 1 throws
  // std::invalid_argument. Nothing is read or created here.
  explicit ResearchSessionStore(int limit = DEFAULT_LIMIT, fs::path path = {});

  static fs::path default_path();
  const fs::path& path() const { return path_; }
  int limit() const { return limit_; }

  Json get_all() const;
  // The session with the trimmed id, or null for a blank id or none found.
  Json get(const std::string& session_id) const;
  // Stores the bounded session first in the list, replacing one with the same id (whose
  // created_at it keeps). ValidationError for a payload that is no object or has no query;
  // IoError on write failure. Returns the saved session.
  Json save(const Json& payload);
  bool delete_session(const std::string& session_id);

  Json get_alerts() const;
  // As `save`, for alerts; also ValidationError for a new_count text that is no whole number.
  Json save_alert(const Json& payload);
  bool delete_alert(const std::string& alert_id);

  // Backup import: an object with sessions and alerts, or a bare array of sessions; anything
  // else throws ValidationError "研究会话备份格式无效". Entries are bounded, not cleaned.
  void replace_all(const Json& value);
  // What replace_all would write, without writing: the same check and bounds.
  Json import_content(const Json& value) const;
  // Puts `staged`, this file's next content written whole beside it, in place under the
  // store's lock, so no operation of the store runs in between; the previous file is kept
  // as every write keeps it. IoError when the rename fails.
  void replace_file(StagedFile& staged);
  // Writes empty lists.
  void clear();

  // The value cut to at most `max` characters of its single-line JSON form: texts cut, an
  // object keeps its leading members that fit whole, a longer array becomes empty, and a cut
  // that cannot be decoded gives an empty object.
  static Json bounded_copy(const Json& value, size_t max);

 private:
  // {"sessions": [...], "alerts": [...]}, both lists cut to the limit.
  Json _read() const;
  void _write(const Json& content) const;
  bool _delete_from(const char* list, const std::string& id);

  int limit_;
  fs::path path_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace mirandel::research
