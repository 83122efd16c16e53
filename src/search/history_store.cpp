/*
 * Keeps the recent search keywords as a JSON list on disk, newest first. Adding reads the stored
 * list, puts the new keyword in front, drops its earlier occurrences, cuts the list to the limit
 * and writes it back whole. These steps share one lock, so two additions through the same store
 * cannot overwrite each other's result.
 */
#include "search/history_store.h"

#include <stdexcept>

#include "core/files.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"

namespace mirandel::search {

namespace {

// Whatever parses is the file's content (anything but a list reads as an empty history), so
// only a file that does not parse reads as, and never becomes, the backup; a missing file is
// an empty history.
constexpr BackupPolicy FILE_POLICY{.accepts = any_json, .backup_when_missing = false};

}  // namespace

HistoryStore::HistoryStore(int limit, fs::path path)
    : limit_(limit), path_(path.empty() ? default_path() : std::move(path)) {
  if (limit < 1) throw std::invalid_argument("limit must be greater than zero");
}

fs::path HistoryStore::default_path() { return data_directory() / "history.json"; }

Json HistoryStore::get_all() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _read();
}

Json HistoryStore::add(std::string_view keyword) {
  // A blank keyword is not recorded: the caller gets the present list and nothing is written.
  std::string cleaned = text::collapse(keyword);
  if (cleaned.empty()) return get_all();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string folded = text::casefold(cleaned);
  Json entries = Json::array();
  Json entry = Json::object();
  entry["keyword"] = cleaned;
  entry["searched_at"] = now_iso();
  entries.push_back(std::move(entry));
  // A repeated search moves to the front in its new spelling: adding "DNA" to a list with "dna"
  // leaves only "DNA". The unchecked text access relies on _read returning only entries whose
  // keyword is a text.
  for (const Json& old : _read()) {
    if (text::casefold(old["keyword"].get<std::string>()) != folded) entries.push_back(old);
  }
  // The cut follows the removal of duplicates, so repeating a keyword in a full list does not push
  // out the oldest entry.
  if (entries.size() > static_cast<size_t>(limit_)) entries.erase(entries.begin() + limit_, entries.end());
  _write(entries);
  return entries;
}

void HistoryStore::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  _write(Json::array());
}

void HistoryStore::replace_file(StagedFile& staged) {
  // Refuses a file staged for another path before the lock is taken or the current file is
  // touched.
  if (staged.target() != path_) throw std::invalid_argument("staged file is not this store's file");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The current file must be dealt with before install replaces it.
  keep_previous_file(path_, FILE_POLICY, false);
  staged.install();
}

Json HistoryStore::_read() const {
  Json entries = Json::array();
  std::optional<Json> content = read_json_with_backup(path_, FILE_POLICY);
  if (!content || !content->is_array()) return entries;
  for (const Json& item : *content) {
    if (entries.size() >= static_cast<size_t>(limit_)) break;
    if (!item.is_object()) continue;
    auto keyword = item.find("keyword");
    auto searched_at = item.find("searched_at");
    // Both members must be texts or the item is skipped. The end() tests come first because the
    // iterators may not be dereferenced without them.
    if (keyword == item.end() || !keyword->is_string() || searched_at == item.end() || !searched_at->is_string())
      continue;
    std::string trimmed = text::trim(keyword->get<std::string>());
    if (trimmed.empty()) continue;
    Json entry = Json::object();
    // Only the ends are trimmed here, and duplicates already in the file stay until their keyword
    // is added again.
    entry["keyword"] = trimmed;
    entry["searched_at"] = *searched_at;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void HistoryStore::_write(const Json& entries) const { write_json_with_backup(path_, entries, FILE_POLICY); }

}  // namespace mirandel::search
