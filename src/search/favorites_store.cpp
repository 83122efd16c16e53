/*
 * Keeps the bookmarked papers as a JSON list on disk, with no copy in memory. Changes follow one
 * path: the incoming paper is normalised and reduced to a key, then, under the lock, the list is
 * read, altered and written back whole. Reading normalises the stored entries again, so
 * hand-edited or older content takes the same form and the keys on both sides stay comparable.
 * Methods that return a pair give whether something changed and the resulting list.
 */
#include "search/favorites_store.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"

namespace mirandel::search {

namespace {

// Whatever parses is the file's content (anything but a list reads as no favorites), so only
// a file that does not parse reads as, and never becomes, the backup; a missing file is an
// empty list.
constexpr BackupPolicy FILE_POLICY{.accepts = any_json, .backup_when_missing = false};

bool is_reading_status(std::string_view value) {
  return std::find(FavoritesStore::READING_STATUSES.begin(), FavoritesStore::READING_STATUSES.end(), value) !=
         FavoritesStore::READING_STATUSES.end();
}

// A member that is absent or not a text reads as empty, so only texts get through; a year given as
// the number 2021 yields "".
std::string member_text(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole decimal number with optional blanks around it and an optional sign; values beyond
// any progress saturate, so they still clamp correctly.
std::optional<long long> parse_whole_number(std::string_view raw) {
  std::string value = text::trim(raw);
  size_t i = 0;
  bool negative = false;
  // Steps past one sign and remembers whether it was a minus. A sign with nothing after it is
  // rejected by the next check.
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i == value.size()) return std::nullopt;
  long long number = 0;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    // Capping after each digit keeps the product far from overflow, however long the text is.
    number = std::min<long long>(number * 10 + (value[i] - '0'), 1000000);
  }
  return negative ? -number : number;
}

}  // namespace

FavoritesStore::FavoritesStore(int limit, fs::path path)
    : limit_(limit), path_(path.empty() ? default_path() : std::move(path)) {
  // The casts of limit_ to size_t and the erase from begin() + limit_ rely on this check.
  if (limit < 1) throw std::invalid_argument("limit must be greater than zero");
}

fs::path FavoritesStore::default_path() { return data_directory() / "favorites.json"; }

std::optional<int> FavoritesStore::_progress_value(const Json& value) {
  std::optional<long long> number;
  if (value.is_number_integer()) {
    // Large unsigned values are capped before the cast, since they could otherwise turn negative
    // and end up as 0 instead of 100.
    number = value.is_number_unsigned() ? static_cast<long long>(std::min<uint64_t>(value.get<uint64_t>(), 1000000))
                                        : value.get<long long>();
  } else if (value.is_number_float()) {
    // The clamp comes before the cast because converting a double outside the range of long long
    // is undefined. 72.9 becomes 72.
    number = static_cast<long long>(std::clamp(std::trunc(value.get<double>()), -1e6, 1e6));
  } else if (value.is_string()) {
    number = parse_whole_number(value.get<std::string>());
  }
  if (!number) return std::nullopt;
  // Out-of-range numbers are pulled to the nearer end: -5 gives 0 and 250 gives 100.
  return static_cast<int>(std::clamp<long long>(*number, 0, 100));
}

// The output must also be valid input, because _read passes stored entries through here again.
// Progress is therefore written as a text such as "40", which _progress_value parses back to 40; a
// missing or unusable progress becomes "0", and an unknown status becomes empty.
Json FavoritesStore::_normalize(const Json& paper) {
  Json entry = Json::object();
  for (const char* field : FIELDS) entry[field] = text::collapse(member_text(paper, field));
  std::string status = member_text(paper, "reading_status");
  entry["reading_status"] = is_reading_status(status) ? status : "";
  Json progress = paper.is_object() && paper.contains("reading_progress") ? paper["reading_progress"] : Json();
  entry["reading_progress"] = std::to_string(_progress_value(progress).value_or(0));
  entry["saved_at"] = member_text(paper, "saved_at");
  return entry;
}

// A link takes precedence, so two papers with the same title but different links are separate
// favorites. Links are compared with their case kept, while the other form ignores case: title
// "Deep Nets", journal "J" and year "2020" without a link give "meta:deep nets|j|2020".
std::string FavoritesStore::_key_from_paper(const Json& paper) {
  std::string detail_url = text::trim(member_text(paper, "detail_url"));
  if (!detail_url.empty()) return "url:" + detail_url;
  std::string title = text::trim(member_text(paper, "title"));
  if (title.empty()) return "";
  auto part = [&](const char* key) {
    const Json value = paper.is_object() && paper.contains(key) ? paper[key] : Json();
    return text::casefold(text::trim(json_text(value)));
  };
  return "meta:" + part("title") + "|" + part("journal") + "|" + part("year");
}

Json FavoritesStore::get_all() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _read();
}

bool FavoritesStore::contains(const Json& paper) const {
  std::string key = _paper_key(paper);
  if (key.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const Json& entry : _read()) {
    if (_key_from_paper(entry) == key) return true;
  }
  return false;
}

std::pair<bool, Json> FavoritesStore::add(const Json& paper) {
  Json entry = _normalize(paper);
  std::string key = _key_from_paper(entry);
  if (key.empty()) throw ValidationError("无法收藏缺少题名的论文");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json entries = _read();
  for (const Json& existing : entries) {
    // A known paper is neither moved to the front nor given a new time, and nothing is written.
    if (_key_from_paper(existing) == key) return {false, entries};
  }
  // Replaces a saved_at that came with the paper, so the time is that of this call.
  entry["saved_at"] = now_iso();
  entries.insert(entries.begin(), std::move(entry));
  // The new entry went in at the front, so the cut removes the oldest one.
  if (entries.size() > static_cast<size_t>(limit_)) entries.erase(entries.begin() + limit_, entries.end());
  _write(entries);
  return {true, entries};
}

std::pair<bool, Json> FavoritesStore::remove(const Json& paper) {
  std::string key = _paper_key(paper);
  if (key.empty()) return {false, get_all()};
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json entries = _read();
  Json kept = Json::array();
  for (const Json& entry : entries) {
    if (_key_from_paper(entry) != key) kept.push_back(entry);
  }
  // Equal sizes mean no entry matched, and the file is then left untouched.
  bool removed = kept.size() != entries.size();
  if (removed) _write(kept);
  return {removed, kept};
}

std::pair<bool, Json> FavoritesStore::set_reading_status(const Json& paper, std::string_view status,
                                                         const Json& progress) {
  std::string key = _paper_key(paper);
  if (key.empty()) return {false, get_all()};
  std::string clean_status = is_reading_status(status) ? std::string(status) : std::string();
  // Null and a value that cannot be converted both end as no value, which leaves the stored
  // progress alone. A progress of 0 is a real value and resets it, which is why the optional is
  // tested below and not the number.
  std::optional<int> clean_progress = progress.is_null() ? std::nullopt : _progress_value(progress);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json entries = _read();
  bool updated = false;
  // _read leaves one entry per key, so at most one entry matches. Setting the value it already has
  // still counts as an update and causes a write.
  for (Json& entry : entries) {
    if (_key_from_paper(entry) != key) continue;
    if (!clean_status.empty()) {
      entry["reading_status"] = clean_status;
      updated = true;
    }
    if (clean_progress) {
      entry["reading_progress"] = std::to_string(*clean_progress);
      updated = true;
    }
  }
  if (updated) _write(entries);
  return {updated, entries};
}

Json FavoritesStore::_read() const {
  Json entries = Json::array();
  std::optional<Json> content = read_json_with_backup(path_, FILE_POLICY);
  if (!content || !content->is_array()) return entries;
  std::unordered_set<std::string> seen;
  for (const Json& item : *content) {
    // The limit counts accepted entries, so skipped items do not use up places.
    if (entries.size() >= static_cast<size_t>(limit_)) break;
    if (!item.is_object()) continue;
    Json entry = _normalize(item);
    std::string key = _key_from_paper(entry);
    // The first entry with a key wins, which is the newest in a list kept newest first. Entries
    // without a key are dropped, as they could not be found or removed again.
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void FavoritesStore::_write(const Json& entries) const { write_json_with_backup(path_, entries, FILE_POLICY); }

void FavoritesStore::replace_file(StagedFile& staged) {
  // Checked before anything is touched, so a file staged for another path changes nothing here.
  if (staged.target() != path_) throw std::invalid_argument("staged file is not this store's file");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Has to run before install, which puts the new content in the place of the file this call deals
  // with.
  keep_previous_file(path_, FILE_POLICY, false);
  staged.install();
}

}  // namespace mirandel::search
