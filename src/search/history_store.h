#pragma once
// HistoryStore keeps the keywords of successful searches in history.json: newest first, one
// entry per keyword ignoring case, at most `limit` entries, only the keyword and the time.
// Nothing is held between calls: every operation reads the file under the store's lock.
// Before each write a readable current file is copied to history.json.bak (a damaged one to
// history.json.damaged, so the backup stays the last good copy), and a damaged file reads as
// that backup.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/staged_file.h"

namespace mirandel::search {

namespace fs = std::filesystem;

class HistoryStore {
 public:
  static constexpr int DEFAULT_LIMIT = 50;

  // An empty path means history.json in the data folder. A limit below 1 throws
  // std::invalid_argument. Nothing is read or created here.
  explicit HistoryStore(int limit = DEFAULT_LIMIT, fs::path path = {});

  static fs::path default_path();
  const fs::path& path() const { return path_; }
  int limit() const { return limit_; }

  // Entries {keyword, searched_at}, newest first; never fails (damage reads as the backup or empty).
  Json get_all() const;
  // Puts the cleaned keyword first with the current time, dropping older spellings of it.
  // A blank keyword writes nothing. Returns the entries after the call; IoError on write failure.
  Json add(std::string_view keyword);
  // Writes an empty list (the old list becomes the backup).
  void clear();
  // Puts `staged`, this file's next content written whole beside it, in place under the
  // store's lock, so no operation of the store runs in between. No backup is made (a damaged
  // file is still set aside). IoError when the rename fails.
  void replace_file(StagedFile& staged);

 private:
  Json _read() const;
  void _write(const Json& entries) const;

  int limit_;
  fs::path path_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace mirandel::search
