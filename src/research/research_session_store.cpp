/*
 * Keeps research sessions and search alerts in one JSON file with a backup, the last saved entry
 * of each list first. A change to one entry reads the whole file, alters one of the two lists and
 * writes everything back under one mutex, so that concurrent calls on a store do not lose each
 * other's changes. Saved payloads are first rebuilt member by member from cleaned and shortened
 * values. Imported content keeps its entries' own members and is cut by size only, then replaces
 * the file as a whole.
 */
#include "research/research_session_store.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"

namespace mirandel::research {

namespace {

// A missing or null file reads as the backup, and a null file never becomes the backup; any
// other content is read (what is neither the current object nor the older bare array holds no
// sessions).
constexpr BackupPolicy FILE_POLICY{.accepts = [](const Json& content) { return !content.is_null(); },
                                   .backup_when_missing = true};

// The members kept of a paper. clean_paper drops the others, so a new member is lost on saving
// until it is listed here.
constexpr const char* PAPER_KEYS[] = {"paper_id",    "doi",           "title",        "authors", "journal",
                                      "year",        "abstract",      "detail_url",   "source",  "match_score",
                                      "match_scope", "match_reasons", "matched_terms"};

// Gives null both for an absent key and for a value that is no object, so callers need not check
// the shape first.
Json member(const Json& object, const char* key) {
  if (!object.is_object()) return Json();
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

// The page's "nothing given": null, false, zero, an empty text, array or object.
bool is_falsy(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

// A falsy value becomes an empty text, so the number 0 reads as "" and not as "0".
std::string given_text(const Json& value) { return is_falsy(value) ? std::string() : json_text(value); }

// Trimmed after the cut as well, so that a stored id always matches a trimmed lookup; a
// blank id counts as none given.
std::string clean_id(const Json& value) {
  std::string id = text::trim(text::cut(text::trim(given_text(value)), ResearchSessionStore::MAX_ID));
  return id.empty() ? new_id() : id;
}

std::string clean_query(const Json& value) {
  return text::cut(text::collapse(given_text(value)), ResearchSessionStore::MAX_QUERY);
}

// Trimmed on reading too, because imported entries keep their ids as written and must still match
// a trimmed lookup.
std::string entry_id(const Json& entry) { return text::trim(json_text(member(entry, "id"))); }

// Single-line JSON with a blank after every separator, the form bounded copies are measured in.
void encode_spaced(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      // The key is dumped as a JSON text to get its quotes and escapes. The replace handler
      // substitutes invalid UTF-8, where the default one would throw.
      out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
      encode_spaced(item, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ", ";
      first = false;
      encode_spaced(item, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

Json clean_paper(const Json& paper) {
  Json out = Json::object();
  for (const char* key : PAPER_KEYS) {
    if (!paper.contains(key)) continue;
    const Json& value = paper[key];
    if (std::string_view(key) == "abstract") {
      out[key] = text::cut(given_text(value), ResearchSessionStore::MAX_PAPER_ABSTRACT);
    } else if (value.is_array() || value.is_object()) {
      out[key] = ResearchSessionStore::bounded_copy(value, ResearchSessionStore::MAX_PAPER_VALUE);
    } else {
      // Numbers end up as text here, and a falsy one such as a match_score of 0 as an empty text.
      out[key] = text::cut(given_text(value), ResearchSessionStore::MAX_PAPER_VALUE);
    }
  }
  return out;
}

Json clean_papers(const Json& papers) {
  Json out = Json::array();
  if (!papers.is_array()) return out;
  for (const Json& paper : papers) {
    if (out.size() >= ResearchSessionStore::MAX_PAPERS) break;
    // Entries that are not objects are skipped without using up a place under MAX_PAPERS.
    if (paper.is_object()) out.push_back(clean_paper(paper));
  }
  return out;
}

Json clean_seen_keys(const Json& keys) {
  Json out = Json::array();
  if (!keys.is_array()) return out;
  for (const Json& key : keys) {
    if (out.size() >= ResearchSessionStore::MAX_SEEN_KEYS) break;
    std::string value = text::cut(json_text(key), ResearchSessionStore::MAX_SEEN_KEY);
    // Trimming serves the blank test only; the key is stored with its outer blanks, and duplicates
    // stay.
    if (!text::trim(value).empty()) out.push_back(std::move(value));
  }
  return out;
}

int clean_new_count(const Json& value) {
  if (is_falsy(value)) return 0;
  constexpr double SATURATION = 1e6;
  double number = 0;
  if (value.is_boolean()) {
    number = 1;
  } else if (value.is_number()) {
    number = std::trunc(std::clamp(value.get<double>(), -SATURATION, SATURATION));
  } else {
    std::string spelled = value.is_string() ? text::trim(value.get<std::string>()) : std::string();
    size_t i = spelled.size() > 0 && (spelled[0] == '+' || spelled[0] == '-') ? 1 : 0;
    // Also catches a blank text, a lone sign and a non-empty array or object, for which spelled is
    // empty. Past this check spelled has at least one digit, so reading spelled[0] below is valid.
    if (i == spelled.size() || spelled.find_first_not_of("0123456789", i) != std::string::npos)
      throw ValidationError("提醒的新结果数必须是整数");
    std::string digits = spelled.substr(i);
    // Longer digit runs are not parsed, since std::stod throws std::out_of_range for a number too
    // large for a double.
    number = digits.size() > 7 ? SATURATION : std::stod(digits);
    if (spelled[0] == '-') number = -number;
  }
  return static_cast<int>(std::clamp(number, 0.0, static_cast<double>(ResearchSessionStore::MAX_NEW_COUNT)));
}

// The given time is only shortened, not checked for its format; the current time stands in when
// nothing was given.
std::string given_time(const Json& value) {
  std::string given = given_text(value);
  return given.empty() ? now_iso() : text::cut(given, ResearchSessionStore::MAX_ALERT_TIME);
}

// Object entries of `list`, at most `limit`, each passed through `shape`.
template <typename Shape>
Json object_entries(const Json& list, int limit, Shape shape) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& entry : list) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (entry.is_object()) out.push_back(shape(entry));
  }
  return out;
}

Json content_of(Json sessions, Json alerts) {
  Json content = Json::object();
  content["sessions"] = std::move(sessions);
  content["alerts"] = std::move(alerts);
  return content;
}

// `entry` first, then every other entry with a different id, cut to `limit`.
Json put_first(const Json& list, Json entry, int limit) {
  // Read before entry is moved away below. The entry must already hold its id as a string, or get
  // throws.
  std::string id = entry["id"].get<std::string>();
  Json out = Json::array();
  out.push_back(std::move(entry));
  for (const Json& other : list) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    // With a limit of 3 and entries a, b, c, saving d gives d, a, b, and saving c gives c, a, b.
    if (entry_id(other) != id) out.push_back(other);
  }
  return out;
}

}  // namespace

ResearchSessionStore::ResearchSessionStore(int limit, fs::path path)
    : limit_(limit), path_(path.empty() ? default_path() : std::move(path)) {
  // The list helpers cast the limit to size_t, where a negative one would become huge and lift the
  // cap.
  if (limit < 1) throw std::invalid_argument("limit must be greater than zero");
}

fs::path ResearchSessionStore::default_path() { return data_directory() / "research_sessions.json"; }

// Returns value unchanged when it fits in max, measured in the spaced form. Longer texts are cut,
// longer arrays become empty, and longer objects keep their leading members if the shortened text
// still decodes. For {"a": 1, "b": [1, 2]} and a max of 16, the cut leaves {"a": 1, "b": [1 and
// dropping from the last comma gives {"a": 1}. With a max of 17 the last comma is the one inside
// the array, the rest does not decode and the result is {}.
Json ResearchSessionStore::bounded_copy(const Json& value, size_t max) {
  if (value.is_null() || value.is_boolean() || value.is_number()) return value;
  if (value.is_string()) return text::cut(value.get<std::string>(), max);
  std::string encoded;
  encode_spaced(value, encoded);
  if (text::length(encoded) <= max) return value;
  if (value.is_array()) return Json::array();
  // Keep the members before the last separator that fits; a cut inside a nested value or a
  // text leaves something that does not decode.
  std::string cut = text::cut(encoded, max);
  size_t comma = cut.rfind(',');
  if (comma != std::string::npos) cut.erase(comma);
  // The false turns parse exceptions off: a text that does not decode gives a discarded value,
  // which is no object and so ends as {}.
  Json decoded = Json::parse(cut + "}", nullptr, false);
  return decoded.is_object() ? decoded : Json::object();
}

// Always returns both lists as arrays, empty when the file gives none. Entries beyond limit_ are
// left out, so the next write removes them from the file.
Json ResearchSessionStore::_read() const {
  std::optional<Json> content = read_json_with_backup(path_, FILE_POLICY);
  Json sessions, alerts;
  if (content && content->is_array()) {
    sessions = *content;
  } else if (content && content->is_object()) {
    sessions = member(*content, "sessions");
    alerts = member(*content, "alerts");
  }
  auto same = [](const Json& entry) { return entry; };
  return content_of(object_entries(sessions, limit_, same), object_entries(alerts, limit_, same));
}

void ResearchSessionStore::_write(const Json& content) const { write_json_with_backup(path_, content, FILE_POLICY); }

Json ResearchSessionStore::get_all() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _read()["sessions"];
}

Json ResearchSessionStore::get_alerts() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _read()["alerts"];
}

Json ResearchSessionStore::get(const std::string& session_id) const {
  std::string id = text::trim(session_id);
  // A blank id is answered like an unknown one, with null, and without reading the file.
  if (id.empty()) return nullptr;
  for (const Json& session : get_all()) {
    if (entry_id(session) == id) return session;
  }
  return nullptr;
}

// Adds a session or replaces the one with the same id, and returns it as stored. Nothing but
// created_at is carried over from the older entry, so the payload must hold the full session: a
// missing "ai" is stored as null and missing "papers" as an empty array.
Json ResearchSessionStore::save(const Json& payload) {
  if (!payload.is_object()) throw ValidationError("研究会话内容无效");
  std::string query = clean_query(member(payload, "query"));
  if (query.empty()) throw ValidationError("研究会话缺少检索关键词");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json content = _read();
  std::string id = clean_id(member(payload, "id"));
  std::string title = text::cut(text::collapse(given_text(member(payload, "title"))), MAX_TITLE);
  if (title.empty()) title = text::cut(query, MAX_TITLE);
  std::string now = now_iso();
  Json created_at = member(payload, "created_at");
  // The stored creation time wins over the payload's, so saving again cannot change it. The
  // payload's own value counts when no stored one is found, and the current time comes last.
  for (const Json& existing : content["sessions"]) {
    if (entry_id(existing) == id && !is_falsy(member(existing, "created_at"))) {
      created_at = member(existing, "created_at");
      break;
    }
  }
  if (is_falsy(created_at)) created_at = now;
  Json session = Json::object();
  session["id"] = id;
  session["title"] = title;
  session["query"] = query;
  session["ai"] = bounded_copy(member(payload, "ai"), MAX_AI);
  session["filters"] = bounded_copy(member(payload, "filters"), MAX_FILTERS);
  session["papers"] = clean_papers(member(payload, "papers"));
  session["compare"] = bounded_copy(member(payload, "compare"), MAX_COMPARE);
  session["relations"] = bounded_copy(member(payload, "relations"), MAX_RELATIONS);
  session["created_at"] = created_at;
  session["updated_at"] = now;
  content["sessions"] = put_first(content["sessions"], session, limit_);
  _write(content);
  return session;
}

// Unlike save(), this does not look up the older alert: a caller that updates one must send its
// created_at back, or the alert gets the current time as its creation time.
Json ResearchSessionStore::save_alert(const Json& payload) {
  if (!payload.is_object()) throw ValidationError("提醒内容无效");
  std::string query = clean_query(member(payload, "query"));
  if (query.empty()) throw ValidationError("提醒缺少检索关键词");
  Json alert = Json::object();
  alert["id"] = clean_id(member(payload, "id"));
  alert["query"] = query;
  alert["filters"] = bounded_copy(member(payload, "filters"), MAX_FILTERS);
  alert["seen_keys"] = clean_seen_keys(member(payload, "seen_keys"));
  alert["new_count"] = clean_new_count(member(payload, "new_count"));
  alert["checked_at"] = given_time(member(payload, "checked_at"));
  alert["created_at"] = given_time(member(payload, "created_at"));
  alert["updated_at"] = now_iso();
  // Shaping the alert touches no shared state, so the lock covers only the read, change and write.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json content = _read();
  content["alerts"] = put_first(content["alerts"], alert, limit_);
  _write(content);
  return alert;
}

// The list name must be one that _read() fills, "sessions" or "alerts". Every entry with the id
// goes, and when none matches the file is not written.
bool ResearchSessionStore::_delete_from(const char* list, const std::string& id) {
  std::string trimmed = text::trim(id);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json content = _read();
  Json kept = Json::array();
  for (const Json& entry : content[list]) {
    if (entry_id(entry) != trimmed) kept.push_back(entry);
  }
  if (kept.size() == content[list].size()) return false;
  content[list] = std::move(kept);
  _write(content);
  return true;
}

bool ResearchSessionStore::delete_session(const std::string& session_id) {
  return _delete_from("sessions", session_id);
}

bool ResearchSessionStore::delete_alert(const std::string& alert_id) { return _delete_from("alerts", alert_id); }

void ResearchSessionStore::replace_all(const Json& value) {
  // Converted before the write, so a value of the wrong shape throws while the file is still
  // untouched.
  Json content = import_content(value);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  _write(content);
}

// Shapes a backup for this store without touching the file. An array is taken as sessions alone,
// and a missing list becomes empty. Ids are neither created nor checked for duplicates, and an
// oversized entry keeps just the members that bounded_copy() can save.
Json ResearchSessionStore::import_content(const Json& value) const {
  Json sessions, alerts;
  if (value.is_object()) {
    sessions = member(value, "sessions");
    alerts = member(value, "alerts");
  } else if (value.is_array()) {
    sessions = value;
  } else {
    throw ValidationError("研究会话备份格式无效");
  }
  Json content = content_of(
      object_entries(sessions, limit_, [](const Json& entry) { return bounded_copy(entry, MAX_IMPORTED_SESSION); }),
      object_entries(alerts, limit_, [](const Json& entry) { return bounded_copy(entry, MAX_IMPORTED_ALERT); }));
  return content;
}

// Puts an already staged file in place of the store's own. The content is not looked at here, so
// the caller must have shaped it beforehand.
void ResearchSessionStore::replace_file(StagedFile& staged) {
  if (staged.target() != path_) throw std::invalid_argument("staged file is not this store's file");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Must come before install(), while path_ still holds the previous content.
  keep_previous_file(path_, FILE_POLICY);
  staged.install();
}

void ResearchSessionStore::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Two empty lists are written instead of deleting the file, because a missing file reads as the
  // backup and would bring old entries back.
  _write(content_of(Json::array(), Json::array()));
}

}  // namespace mirandel::research
