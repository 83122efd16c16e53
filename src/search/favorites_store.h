#pragma once
// FavoritesStore keeps the papers the user bookmarked in favorites.json, each with a reading
// status and progress: newest first, one entry per favorite key, at most `limit` entries.
// It follows the history store's file discipline (fresh read per operation under the store's
// lock, .bak copy of a readable file before each write, damaged file read as the backup).
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/staged_file.h"

namespace mirandel::search {

namespace fs = std::filesystem;

class FavoritesStore {
 public:
  static constexpr int DEFAULT_LIMIT = 500;
  // The paper record keys a favorite keeps, in this order.
  static constexpr std::array<const char*, 8> FIELDS = {"title",    "authors",    "journal", "year",
                                                        "abstract", "detail_url", "doi",     "source"};
  static constexpr std::array<std::string_view, 3> READING_STATUSES = {"deep", "read", "reading"};

  // An empty path means favorites.json in the data folder. A limit below 1 throws
  // std::invalid_argument. Nothing is read or created here.
  explicit FavoritesStore(int limit = DEFAULT_LIMIT, fs::path path = {});

  static fs::path default_path();
  const fs::path& path() const { return path_; }
  int limit() const { return limit_; }

  // Favorite entries, newest first; never fails (damage reads as the backup or empty).
  Json get_all() const;
  // Papers are always compared by the key of their normalised entry, the form `add` stores,
  // so any record that `add` accepted can be found and removed again.
  bool contains(const Json& paper) const;
  // (false, entries) when the paper is already a favorite. A paper without link and title
  // throws ValidationError "无法收藏缺少题名的论文"; a write failure IoError.
  std::pair<bool, Json> add(const Json& paper);
  std::pair<bool, Json> remove(const Json& paper);
  // Sets a valid status (one of READING_STATUSES; anything else leaves it) and a convertible
  // progress (null leaves it) on the paper's entry. Writes only when something was set.
  std::pair<bool, Json> set_reading_status(const Json& paper, std::string_view status = "",
                                           const Json& progress = nullptr);
  // Puts `staged`, this file's next content written whole beside it, in place under the
  // store's lock, so no operation of the store runs in between. No backup is made (a damaged
  // file is still set aside). IoError when the rename fails.
  void replace_file(StagedFile& staged);

 private:
  // The stored form of a paper record: FIELDS as cleaned texts, reading_status,
  // reading_progress, saved_at (taken over when it is a text, else empty).
  static Json _normalize(const Json& paper);
  // "url:" + link, else "meta:" + title|journal|year case-folded, else empty (no favorite).
  static std::string _key_from_paper(const Json& paper);
  // A whole number 0..100 from a number (truncated) or a text spelling a whole number.
  static std::optional<int> _progress_value(const Json& value);

  static std::string _paper_key(const Json& paper) { return _key_from_paper(_normalize(paper)); }
  Json _read() const;
  void _write(const Json& entries) const;

  int limit_;
  fs::path path_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace mirandel::search
