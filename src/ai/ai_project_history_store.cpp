/*
 * Keeps a bounded history of projects as one JSON list on disk, with the latest save first. No
 * copy is held in memory: save and remove read the whole file through _read, build a new list and
 * hand it to _write, under mutex_, which those two helpers leave to their callers. Entries are
 * normalised both when given and when read back, so normalising must leave an already stored entry
 * as it is. replace_file skips the rewriting and installs a prepared file.
 */
#include "ai/ai_project_history_store.h"

#include <stdexcept>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"

namespace mirandel::ai {

namespace {

// The first file that parses is read, whatever it holds: content that is not a list is an
// empty history, and the backup is then not consulted.
constexpr BackupPolicy FILE_POLICY{.accepts = any_json, .backup_when_missing = true};

// Room for the wrapper around the preview: {"truncated":true,"preview":""} alone takes 31
// characters.
constexpr size_t PREVIEW_MARGIN = 40;

// Yields a shared null for a missing key or a non-object, so lookups can be nested without checks.
// The result refers into the object given, which must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The text given, as a script would read "nothing given": null, false, 0 and "" are none.
std::string given_text(const Json& value) { return json_truthy(value) ? json_text(value) : std::string(); }

std::string entry_id(const Json& entry) { return text::trim(json_text(member(entry, "id"))); }

// What bounded() stores in place of a value too large: kept as it is when read again, as
// measuring its escaped preview once more would cut it again.
bool is_preview(const Json& value) {
  return value.is_object() && value.size() == 2 && member(value, "truncated") == true &&
         member(value, "preview").is_string();
}

Json object_field(const Json& payload, const char* key, size_t max) {
  const Json& value = member(payload, key);
  return AIProjectHistoryStore::bounded(value.is_object() ? value : Json::object(), max);
}

Json list_field(const Json& payload, const char* key, size_t max) {
  const Json& value = member(payload, key);
  // A cut list is stored as an object, so without this test the array check below would turn it
  // into an empty list on the next read.
  if (is_preview(value)) return value;
  Json first = Json::array();
  if (value.is_array()) {
    for (const Json& item : value) {
      if (first.size() >= AIProjectHistoryStore::MAX_LIST_ENTRIES) break;
      first.push_back(item);
    }
  }
  return AIProjectHistoryStore::bounded(first, max);
}

std::string clean_title(const Json& payload) {
  // The first non-empty candidate wins. They come from the raw payload, so a blueprint too large
  // to keep whole can still supply the title.
  for (const Json* value : {&member(payload, "title"), &member(member(payload, "blueprint"), "title"),
                            &member(member(payload, "brief"), "project_name")}) {
    std::string title = text::collapse(given_text(*value));
    if (!title.empty()) return text::cut(title, AIProjectHistoryStore::MAX_TITLE);
  }
  return "AI 学习项目";
}

}  // namespace

AIProjectHistoryStore::AIProjectHistoryStore(std::filesystem::path path, int limit)
    : path_(path.empty() ? default_path() : std::move(path)), limit_(limit) {
  // save puts the new entry in before it checks the limit, and a negative limit would become huge
  // when cast to size_t.
  if (limit < 1) throw std::invalid_argument("limit must be greater than zero");
}

std::filesystem::path AIProjectHistoryStore::default_path() { return data_directory() / "ai_project_history.json"; }

Json AIProjectHistoryStore::bounded(const Json& value, size_t max) {
  if (is_preview(value)) return value;
  std::string encoded = dump_compact(value);
  if (text::length(encoded) <= max) return value;
  Json preview = Json::object();
  preview["truncated"] = true;
  // With max 100 a longer encoding is cut to 60; at 40 or below the preview is empty, as the
  // unsigned subtraction would otherwise wrap.
  preview["preview"] = text::cut(encoded, max > PREVIEW_MARGIN ? max - PREVIEW_MARGIN : 0);
  return preview;
}

Json AIProjectHistoryStore::normalize_entry(const Json& payload) {
  // Trimmed after the cut as well, so that a stored id always matches a trimmed lookup.
  std::string id = text::trim(text::cut(text::trim(given_text(member(payload, "id"))), MAX_ID));
  std::string created_at = text::cut(given_text(member(payload, "created_at")), MAX_TIME);
  if (created_at.empty()) created_at = now_iso();
  std::string updated_at = text::cut(given_text(member(payload, "updated_at")), MAX_TIME);
  Json entry = Json::object();
  entry["id"] = id.empty() ? new_id() : id;
  entry["title"] = clean_title(payload);
  entry["brief"] = object_field(payload, "brief", MAX_BRIEF);
  entry["blueprint"] = object_field(payload, "blueprint", MAX_BLUEPRINT);
  entry["statement"] = object_field(payload, "statement", MAX_STATEMENT);
  entry["summary"] = object_field(payload, "summary", MAX_SUMMARY);
  entry["papers"] = list_field(payload, "papers", MAX_PAPERS);
  entry["access_queue"] = list_field(payload, "access_queue", MAX_ACCESS_QUEUE);
  entry["created_at"] = created_at;
  // A given updated_at is kept, not refreshed, so a caller that wants a new time must pass it.
  entry["updated_at"] = updated_at.empty() ? created_at : updated_at;
  return entry;
}

Json AIProjectHistoryStore::_read() const {
  std::optional<Json> content = read_json_with_backup(path_, FILE_POLICY);
  Json entries = Json::array();
  if (!content || !content->is_array()) return entries;
  for (const Json& entry : *content) {
    // Counts the entries kept, so items that are not objects use up no place.
    if (entries.size() >= static_cast<size_t>(limit_)) break;
    if (entry.is_object()) entries.push_back(normalize_entry(entry));
  }
  return entries;
}

void AIProjectHistoryStore::_write(const Json& entries) const { write_json_with_backup(path_, entries, FILE_POLICY); }

Json AIProjectHistoryStore::get_all() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _read();
}

Json AIProjectHistoryStore::save(const Json& payload) {
  if (!payload.is_object()) throw ValidationError("项目历史内容无效");
  Json entry = normalize_entry(payload);
  const std::string id = entry["id"].get<std::string>();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The new entry leads and replaces any with its id. With limit 3, saving B into A, B, C gives B,
  // A, C; saving D gives D, A, B and C drops out.
  Json entries = Json::array({entry});
  for (Json& other : _read()) {
    if (entries.size() >= static_cast<size_t>(limit_)) break;
    if (entry_id(other) != id) entries.push_back(std::move(other));
  }
  _write(entries);
  return entry;
}

bool AIProjectHistoryStore::remove(const std::string& history_id) {
  const std::string id = text::trim(history_id);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json entries = _read();
  Json kept = Json::array();
  for (Json& entry : entries) {
    if (entry_id(entry) != id) kept.push_back(std::move(entry));
  }
  // Nothing matched, so the file and its backup are left untouched.
  if (kept.size() == entries.size()) return false;
  _write(kept);
  return true;
}

void AIProjectHistoryStore::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Writes an empty list instead of deleting the file, since a missing file would make the next
  // read fall back to the backup.
  _write(Json::array());
}

void AIProjectHistoryStore::replace_all(const Json& given) {
  // Anything but a list yields no entries, so it empties the history.
  Json entries = import_content(given);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  _write(entries);
}

// Applies the same filter, limit and normalising as _read but touches no file, so it needs no
// lock.
Json AIProjectHistoryStore::import_content(const Json& given) const {
  Json entries = Json::array();
  if (given.is_array()) {
    for (const Json& entry : given) {
      if (entries.size() >= static_cast<size_t>(limit_)) break;
      if (entry.is_object()) entries.push_back(normalize_entry(entry));
    }
  }
  return entries;
}

void AIProjectHistoryStore::replace_file(StagedFile& staged) {
  if (staged.target() != path_) throw std::invalid_argument("staged file is not this store's file");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Must come before install, which puts the new file in the place of the one being kept.
  keep_previous_file(path_, FILE_POLICY);
  staged.install();
}

}  // namespace mirandel::ai
