/*
 * Stores chat transcripts as one JSON list in a single file, with one entry per project and
 * course. Nothing is cached: each operation reads the file afresh, and a change rewrites the whole
 * list while mutex_ is held from the read to the write. Messages pass through normalize_messages
 * on save and on import, which bounds their number and size, whereas get returns what the file
 * holds. Reading and writing go through FILE_POLICY, so both agree on what counts as a usable file
 * and when the backup steps in.
 */
#include "ai/chat_transcript_store.h"

#include <algorithm>
#include <stdexcept>

#include "core/files.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"

namespace mirandel::ai {

namespace {

constexpr size_t MAX_ID_CHARS = 160;
constexpr size_t MAX_UPDATED_AT_CHARS = 40;
constexpr size_t MAX_CITATIONS = 20;
constexpr size_t MAX_CITATION_CHARS = 80;
constexpr size_t MAX_SOURCES = 20;

// Only a list of transcripts is usable: a file holding anything else, or missing, reads as the
// backup, and never becomes the backup.
constexpr BackupPolicy FILE_POLICY{.accepts = [](const Json& content) { return content.is_array(); },
                                   .backup_when_missing = true};

// Trims both ids, so " p1 " and "c1" give "p1::c1" and stray spaces do not make a second
// transcript.
std::string key_of(const std::string& project_id, const std::string& course_id) {
  return text::trim(project_id) + "::" + text::trim(course_id);
}

std::string entry_key(const Json& entry) {
  return key_of(json_text(entry.value("project_id", Json())), json_text(entry.value("course_id", Json())));
}

// A message's text as a script would read it: strings as they are, anything else as nothing.
std::string member_text(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : json_text(*it);
}

// How an answer ended when it did not end well, so that a reloaded transcript still marks it;
// anything else is no state worth keeping.
bool known_status(const std::string& status) { return status == "stopped" || status == "failed"; }

}  // namespace

ChatTranscriptStore::ChatTranscriptStore(std::filesystem::path path)
    : path_(path.empty() ? data_directory() / "chat_transcripts.json" : std::move(path)) {}

// Walks the messages from the front and spends one shared character budget. Each text is cut to
// the smaller of its own limit and what is left: with 100 characters remaining, a text of 500
// keeps at most 100. Once the budget is used up, the next usable message ends the walk.
Json ChatTranscriptStore::normalize_messages(const Json& messages) {
  Json kept = Json::array();
  if (!messages.is_array()) return kept;
  size_t total = 0;
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    std::string role = text::trim(member_text(message, "role"));
    std::string body = text::trim(member_text(message, "text"));
    if ((role != "user" && role != "assistant") || body.empty()) continue;
    if (total >= MAX_TOTAL_CHARS) break;
    body = text::cut(body, std::min(MAX_MESSAGE_CHARS, MAX_TOTAL_CHARS - total));
    Json stored = Json::object();
    stored["role"] = role;
    stored["text"] = body;
    if (std::string status = text::trim(member_text(message, "status")); role == "assistant" && known_status(status)) {
      stored["status"] = status;
    }
    if (auto citations = message.find("citations"); citations != message.end() && citations->is_array()) {
      Json list = Json::array();
      // Blank citations do not count towards the limit. The sources below differ: only the first
      // MAX_SOURCES entries are looked at, and one that is no object still uses up a place.
      for (const Json& citation : *citations) {
        std::string value = text::trim(json_text(citation));
        if (value.empty()) continue;
        list.push_back(text::cut(value, MAX_CITATION_CHARS));
        if (list.size() >= MAX_CITATIONS) break;
      }
      stored["citations"] = std::move(list);
    }
    if (auto sources = message.find("sources"); sources != message.end() && sources->is_array()) {
      Json list = Json::array();
      for (size_t i = 0; i < sources->size() && i < MAX_SOURCES; ++i) {
        if ((*sources)[i].is_object()) list.push_back((*sources)[i]);
      }
      stored["sources"] = std::move(list);
    }
    total += text::length(body);
    kept.push_back(std::move(stored));
  }
  // Over the limit the front of the list goes: with three too many, the first three are erased and
  // the latest stay.
  if (kept.size() > MAX_MESSAGES) kept.erase(kept.begin(), kept.end() - static_cast<long>(MAX_MESSAGES));
  return kept;
}

// Takes no lock; the caller must hold mutex_ until its write is done, or a change made by another
// thread in between would be lost. Entries that are no objects are dropped, because the callers
// use value() on them, and so they vanish from the file at the next write.
Json ChatTranscriptStore::_read() const {
  std::optional<Json> content = read_json_with_backup(path_, FILE_POLICY);
  Json entries = Json::array();
  if (!content || !FILE_POLICY.accepts(*content)) return entries;
  for (Json& entry : *content) {
    if (entry.is_object()) entries.push_back(std::move(entry));
  }
  return entries;
}

void ChatTranscriptStore::_write(const Json& entries) const { write_json_with_backup(path_, entries, FILE_POLICY); }

Json ChatTranscriptStore::get(const std::string& project_id, const std::string& course_id) {
  const std::string key = key_of(project_id, course_id);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const Json& entry : _read()) {
    if (entry_key(entry) != key) continue;
    auto messages = entry.find("messages");
    return messages != entry.end() && messages->is_array() ? *messages : Json::array();
  }
  return Json::array();
}

Json ChatTranscriptStore::get_all() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _read();
}

// Puts the new entry at the end in place of any others with the same key, so the most recently
// saved course comes last. Messages are normalized before the lock is taken, and the caller gets
// back the list as stored.
Json ChatTranscriptStore::save(const std::string& project_id, const std::string& course_id, const Json& messages) {
  Json normalized = normalize_messages(messages);
  const std::string key = key_of(project_id, course_id);
  Json entry = Json::object();
  entry["project_id"] = text::cut(text::trim(project_id), MAX_ID_CHARS);
  entry["course_id"] = text::cut(text::trim(course_id), MAX_ID_CHARS);
  entry["updated_at"] = now_iso();
  entry["messages"] = normalized;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json entries = Json::array();
  for (Json& existing : _read()) {
    if (entry_key(existing) != key) entries.push_back(std::move(existing));
  }
  entries.push_back(std::move(entry));
  _write(entries);
  return normalized;
}

bool ChatTranscriptStore::delete_course(const std::string& project_id, const std::string& course_id) {
  const std::string key = key_of(project_id, course_id);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json entries = _read();
  Json kept = Json::array();
  for (Json& entry : entries) {
    if (entry_key(entry) != key) kept.push_back(std::move(entry));
  }
  // Moving an entry out empties it but leaves its place in `entries`, so equal sizes mean nothing
  // matched and the file need not be written.
  if (kept.size() == entries.size()) return false;
  _write(kept);
  return true;
}

bool ChatTranscriptStore::delete_project(const std::string& project_id) {
  const std::string wanted = text::trim(project_id);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json entries = _read();
  Json kept = Json::array();
  for (Json& entry : entries) {
    // The stored id is compared as it stands, since save and import_content trim it before
    // storing.
    if (json_text(entry.value("project_id", Json())) != wanted) kept.push_back(std::move(entry));
  }
  if (kept.size() == entries.size()) return false;
  _write(kept);
  return true;
}

// Anything but a list imports as an empty one, so passing it empties the store.
void ChatTranscriptStore::replace_all(const Json& entries) {
  Json kept = import_content(entries);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  _write(kept);
}

// Builds the cleaned list without touching the file. Entries lacking either id are dropped, as
// they could not be told apart by key. Two entries for one course are both kept: get then answers
// the first, and the next save replaces both.
Json ChatTranscriptStore::import_content(const Json& entries) {
  Json kept = Json::array();
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      if (!entry.is_object()) continue;
      std::string project_id = text::trim(json_text(entry.value("project_id", Json())));
      std::string course_id = text::trim(json_text(entry.value("course_id", Json())));
      if (project_id.empty() || course_id.empty()) continue;
      Json stored = Json::object();
      stored["project_id"] = text::cut(project_id, MAX_ID_CHARS);
      stored["course_id"] = text::cut(course_id, MAX_ID_CHARS);
      stored["updated_at"] = text::cut(json_text(entry.value("updated_at", Json())), MAX_UPDATED_AT_CHARS);
      stored["messages"] = normalize_messages(entry.value("messages", Json()));
      kept.push_back(std::move(stored));
    }
  }
  return kept;
}

void ChatTranscriptStore::replace_file(StagedFile& staged) {
  // Checked before anything is touched, so a wrong file leaves the store as it was.
  if (staged.target() != path_) throw std::invalid_argument("staged file is not this store's file");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Must come before install, which replaces the content that is to be kept. The lock spans both,
  // so no save can slip in between.
  keep_previous_file(path_, FILE_POLICY);
  staged.install();
}

void ChatTranscriptStore::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Writes an empty list instead of deleting the file: a missing file reads as the backup, which
  // would bring old transcripts back.
  _write(Json::array());
}

}  // namespace mirandel::ai
