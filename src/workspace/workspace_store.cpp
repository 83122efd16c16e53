/*
 * Keeps the whole workspace as one JSON array in a file, with a parsed copy in memory and numbered
 * backups beside it. Reads go through _current, which reuses the copy while the file's identity
 * matches the one last settled and otherwise loads again, falling back to the backups if the bytes
 * do not parse. A write first settles what is on disk, then rotates the backups, then replaces the
 * file. cache_, cache_normalised_ and settled_ describe one state and must change together; the
 * mutex is recursive because the methods that take it call one another.
 */
#include "workspace/workspace_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/posix_io.h"
#include "core/private_folder.h"
#include "core/text.h"

namespace mirandel::workspace {

namespace {

// A usable document is a UTF-8 JSON array within the nesting bound; nothing otherwise.
std::optional<Json> parse_document(const std::string& bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  std::optional<Json> value = parse_json_bounded(bytes);
  // Valid JSON with another top level, such as an object, counts as damaged too and sends _load to
  // the backups.
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

// A backup that is missing, unreadable or damaged gives the same empty answer, so the search in
// _load simply moves on to the next one.
std::optional<Json> parse_document_file(const fs::path& path) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return parse_document(*bytes);
}

// The system's reason goes to the log, while the caller gets a general message. The error number
// is passed in because errno may have changed by the time this runs.
[[noreturn]] void throw_unreadable(const fs::path& path, int error_number) {
  log::warning("workspace: cannot read " + log::field(path.string()) + ": " + std::strerror(error_number));
  throw IoError(WorkspaceStore::UNREADABLE_MESSAGE);
}

constexpr int MAX_DAMAGED_COPIES = 1000;

// "20261215T081500Z": sorts by time and is a plain file name everywhere.
std::string compact_utc_now() {
  std::time_t now = std::time(nullptr);
  // gmtime_r fills this local value instead of a shared static one, so threads do not disturb each
  // other.
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return stamp;
}

// Only an absent key is filled; a key holding null or a value of another type stays as it is.
void set_default(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

// Fills in fields that a stored document may lack, so that later code can rely on them being
// there. Running it twice changes nothing more, and entries that are not objects are left alone.
void normalise(Json& doc) {
  for (Json& project : doc) {
    if (!project.is_object()) continue;
    set_default(project, "papers", Json::array());
    set_default(project, "research_tasks", Json::array());
    set_default(project, "evidence", Json::array());
    set_default(project, "purpose", "");
    set_default(project, "goals", Json::array());
    set_default(project, "start_date", "");
    set_default(project, "end_date", "");
    set_default(project, "expected_output", "");
    set_default(project, "paper_access_queue", Json::array());
    set_default(project, "ai_blueprint", nullptr);
    set_default(project, "learning_statement", Json::object());
    set_default(project, "courses", Json::array());
    if (!project["courses"].is_array()) continue;
    for (Json& course : project["courses"]) {
      if (!course.is_object()) continue;
      for (const char* key : {"files", "notes", "mind_map", "chat_messages", "flashcards", "tasks", "glossary"}) {
        set_default(course, key, Json::array());
      }
    }
  }
}

// Creates a missing list but does not replace a value of another type. _find_by_id finds nothing
// in such a value, so the caller reports a missing record.
Json& array_field(Json& owner, const char* key) {
  if (!owner.contains(key)) owner[key] = Json::array();
  return owner[key];
}

}  // namespace

// The second initialiser reads path_, so path_ has to be declared before extraction_dir_ in the
// class. With /data/workspace.json and no folder given, the sidecars go to /data/extractions.
WorkspaceStore::WorkspaceStore(fs::path path, fs::path extraction_dir)
    : path_(path.empty() ? default_path() : std::move(path)),
      extraction_dir_(extraction_dir.empty() ? path_.parent_path() / "extractions" : std::move(extraction_dir)) {}

fs::path WorkspaceStore::default_path() { return data_directory() / "workspace.json"; }

// Replaces the extension, so workspace.json gives workspace.tmp in the same folder; a rename
// cannot cross file systems.
fs::path WorkspaceStore::temp_path() const {
  fs::path p = path_;
  return p.replace_extension(".tmp");
}

// The suffix is appended to the full name: workspace.json gives workspace.json.bak1. Index 1 is
// the newest.
fs::path WorkspaceStore::backup_path(int index) const {
  return fs::path(path_.string() + ".bak" + std::to_string(index));
}

std::string WorkspaceStore::last_restore_note() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return last_restore_note_;
}

// Returns a copy made under the lock, so the caller may change it without touching the cache.
Json WorkspaceStore::get_all() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _current();
}

// Size and time alone could match for a file that was replaced; device and inode tell that one
// apart.
bool WorkspaceStore::FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

WorkspaceStore::FileIdentity WorkspaceStore::_identity_of(const struct ::stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

Json WorkspaceStore::_read() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _current();
}

// The reference points into cache_ and lasts only until the next load or _forget, so it must not
// be used outside the lock.
Json& WorkspaceStore::_current() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // During a change the cached document is the one being worked on. Loading here would discard the
  // edits made so far and leave references into it dangling.
  if (changing_ > 0 && cache_) return *cache_;
  if (_kept_is_current()) {
    // _write keeps the document exactly as it was saved, so the missing fields are filled in here
    // on the next use.
    if (!cache_normalised_) normalise(*cache_);
    cache_normalised_ = true;
    return *cache_;
  }
  cache_ = _load();
  cache_normalised_ = true;
  return *cache_;
}

// Decides with one stat call whether the cache still matches the file. A missing file only means
// no; any other failure throws, so stale data is not served as if it were current.
bool WorkspaceStore::_kept_is_current() {
  if (!cache_ || !settled_) return false;
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    if (errno != ENOENT) throw_unreadable(path_, errno);
    return false;
  }
  return *settled_ == _identity_of(info);
}

// Unlike _current, this does not fill in missing fields, so right after a save it shows just what
// was written. If the cache is out of date, the freshly loaded document is normalised.
const Json& WorkspaceStore::_as_written() {
  if (_kept_is_current()) return *cache_;
  return _current();
}

void WorkspaceStore::_forget() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // settled_ is kept: the next read loads again because the cache is empty, yet a write can still
  // see that the file itself has not changed.
  cache_.reset();
}

Json WorkspaceStore::_load() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only a missing file is an empty workspace: one that exists but cannot be read must not
  // look empty, or the next change would replace it.
  int fd = posix::open_file(path_, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) throw_unreadable(path_, errno);
    // With no identity kept, the next read looks for the file again instead of trusting the empty
    // document.
    settled_.reset();
    return Json::array();
  }
  struct stat info {};
  std::string bytes;
  // Both calls use the same descriptor, so identity and bytes belong to one file even if another
  // is renamed into place meanwhile. Taking the identity first means that a later change to the
  // file shows up as a difference.
  bool read = ::fstat(fd, &info) == 0 && posix::read_all(fd, bytes);
  // Saved before the close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (!read) throw_unreadable(path_, error);
  FileIdentity identity = _identity_of(info);

  std::optional<Json> doc = parse_document(bytes);
  if (!doc) {
    // The rolling backups would push a damaged file out within three changes: its bytes are
    // kept under a name no rotation touches before anything may replace it.
    std::string kept = _keep_damaged(bytes, identity);
    // Newest first, and the first that parses wins: with .bak1 damaged and .bak2 good, the note
    // names .bak2.
    for (int index = 1; index <= BACKUP_COUNT && !doc; ++index) {
      doc = parse_document_file(backup_path(index));
      if (doc)
        last_restore_note_ =
            "检测到数据文件损坏，已自动从备份 .bak" + std::to_string(index) + " 恢复（最近 3 份备份仍在数据目录中）";
    }
    if (!doc) {
      last_restore_note_ = "数据文件无法识别，已另存为 " + kept + "；当前从空白工作区开始";
      doc = Json::array();
    }
  }
  // For a damaged file this is the identity of the damaged bytes. The restored document is then
  // reused until the file changes, and the file itself is not rewritten here.
  settled_ = identity;
  normalise(*doc);
  return std::move(*doc);
}

std::string WorkspaceStore::_keep_damaged(const std::string& bytes, const FileIdentity& identity) {
  // The same file was dealt with before in this store, so the folder need not be searched again.
  if (kept_damaged_ && kept_damaged_->first == identity) return kept_damaged_->second;
  const fs::path folder = path_.parent_path();
  const std::string prefix = path_.filename().string() + ".damaged-";
  std::error_code ec;
  // An earlier read, maybe by an earlier run, kept the same bytes already.
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code entry_ec;
    // The cheap tests come first; only a regular file of exactly the same size is read and
    // compared. Names ending in .tmp are skipped because they may be half written.
    if (name.rfind(prefix, 0) != 0 || name.ends_with(".tmp") || !it->is_regular_file(entry_ec) ||
        it->file_size(entry_ec) != bytes.size())
      continue;
    if (read_file(it->path()) == bytes) {
      kept_damaged_ = {identity, name};
      return name;
    }
  }
  // The stamp counts whole seconds, so a second copy in the same second gets "-2", the next "-3".
  // After the plain name and the suffixes up to "-1000" are found taken, the loop gives up with an
  // error.
  const std::string stamp = compact_utc_now();
  std::string name = prefix + stamp;
  // Bounded: a folder that answers "exists" to every name (unreadable) must not loop for ever.
  for (int index = 2; fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found; ++index) {
    if (index > MAX_DAMAGED_COPIES) throw IoError(IoError::Operation::Write, folder / name, EEXIST);
    name = prefix + stamp + "-" + std::to_string(index);
  }
  // A failure here throws out of _load before settled_ is set, so a write stops instead of
  // replacing the only copy of the damaged bytes.
  write_file_atomic(folder / name, bytes, folder / (name + ".tmp"));
  kept_damaged_ = {identity, name};
  return name;
}

void WorkspaceStore::_settle_before_write() {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    // No file means there is nothing to preserve, and the write may go ahead.
    if (errno == ENOENT) return;
    throw_unreadable(path_, errno);
  }
  if (settled_ && *settled_ == _identity_of(info)) return;
  // Changed since the last read (or never read): read it now, which keeps a damaged file
  // aside and refuses an unreadable one.
  _load();
}

void WorkspaceStore::_backup_before_write() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  // Works from the oldest down, so each name is free before its newer neighbour moves there: .bak3
  // is dropped, .bak2 becomes .bak3, .bak1 becomes .bak2. The other way round, one file would be
  // pushed through all the names.
  for (int n = BACKUP_COUNT; n >= 2; --n) {
    fs::remove(backup_path(n), ec);
    if (fs::exists(backup_path(n - 1), ec)) fs::rename(backup_path(n - 1), backup_path(n), ec);
  }
  fs::remove(backup_path(1), ec);
  // The current file gets a second name: nothing is copied, the backup appears whole at
  // once, and the main file never goes missing (the save then renames a new file over it).
  if (::link(path_.c_str(), backup_path(1).c_str()) != 0) {
    // A file system without hard links: a copy, made whole before it takes the name.
    std::optional<std::string> bytes = read_file(path_);
    if (bytes) {
      try {
        write_file_atomic(backup_path(1), *bytes, fs::path(backup_path(1).string() + ".tmp"));
      } catch (const IoError& error) {
        // Failing to write this copy is only logged; saving the user's change matters more than
        // the backup.
        log::warning(std::string("workspace: backup not written: ") + error.what());
      }
    }
  }
}

void WorkspaceStore::_write(const Json& doc) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Must come before the rotation: it sets a damaged file aside and throws for an unreadable one
  // while both the file and its backups are still untouched.
  _settle_before_write();
  std::error_code ec;
  create_private_directories(path_.parent_path(), ec);
  _backup_before_write();
  try {
    // The buffer is a member so that its memory can be reused from one save to the next.
    write_buffer_.clear();
    write_pretty(write_buffer_, doc);
    write_file_atomic(path_, write_buffer_, temp_path());
  } catch (...) {
    // doc may be the cached document itself, already changed but not saved. Dropping the cache
    // makes the next read return what is really on disk.
    _forget();
    throw;
  }
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    settled_ = _identity_of(info);
    // When doc is the cache itself, copying the whole document onto itself is avoided.
    if (!cache_ || &*cache_ != &doc) cache_ = doc;
    // Kept as written, so the change's answer shows it so; the next operation normalises it
    // as a fresh read would.
    cache_normalised_ = false;
  } else {
    // Without an identity the cache could not be checked against the file, so both are dropped and
    // the next read loads again.
    settled_.reset();
    _forget();
  }
}

// Returns the first match, or null. The pointer leads into the list and is good only until
// elements are added or removed.
Json* WorkspaceStore::_find_by_id(Json& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (Json& item : list) {
    if (item.is_object() && item.contains("id") && item["id"].is_string() && item["id"].get<std::string>() == id)
      return &item;
  }
  return nullptr;
}

Json& WorkspaceStore::_record_by_id(Json& list, const std::string& id, const char* missing_message) {
  Json* record = _find_by_id(list, id);
  if (!record) throw ValidationError(missing_message);
  return *record;
}

Json& WorkspaceStore::_project(Json& doc, const std::string& project_id) {
  return _record_by_id(doc, project_id, "找不到该项目，请刷新后重试");
}

Json& WorkspaceStore::_course(Json& project, const std::string& course_id) {
  // Indexing a project without "courses" adds a null there, which the search treats as an empty
  // list, so the result is the usual message.
  return _record_by_id(project["courses"], course_id, "找不到该课程，请刷新后重试");
}

Json& WorkspaceStore::_note(Json& course, const std::string& note_id) {
  return _record_by_id(array_field(course, "notes"), note_id, "找不到该笔记，请刷新后重试");
}

Json& WorkspaceStore::_research_task(Json& project, const std::string& task_id) {
  return _record_by_id(array_field(project, "research_tasks"), task_id, "找不到该研究任务，请刷新后重试");
}

// A name that is too long is refused, not cut, so the user never finds a shortened name stored.
std::string WorkspaceStore::_clean_name(const Json& value, const std::string& empty_message) {
  std::string name = text::collapse(json_text(value));
  if (name.empty()) throw ValidationError(empty_message);
  if (text::length(name) > MAX_NAME_LENGTH) throw ValidationError("名称不能超过 80 个字符");
  return name;
}

Json WorkspaceStore::_clean_paper_refs(const Json& value) {
  Json refs = Json::array();
  if (!value.is_array()) return refs;
  std::unordered_set<std::string> seen;
  size_t looked = 0;
  for (const Json& entry : value) {
    // Counts the entries looked at, not those kept: if three of the first eight are duplicates,
    // five remain and the ninth is still not read.
    if (looked++ >= 8) break;
    if (!entry.is_object()) continue;
    auto field = [&entry](const char* key) { return entry.contains(key) ? json_text(entry[key]) : std::string(); };
    std::string title = text::collapse(field("title"));
    std::string doi = text::trim(field("doi"));
    std::string detail_url = text::trim(field("detail_url"));
    // The DOI identifies a paper, then the detail_url, then the title. DOIs "10.1/AB" and
    // "10.1/ab" give one reference, the first. Two entries with the same title both stay if only
    // one has a DOI.
    std::string identity = text::casefold(!doi.empty() ? doi : !detail_url.empty() ? detail_url : title);
    // An entry with none of the three fields cannot be identified and is dropped, like a repeated
    // one.
    if (identity.empty() || !seen.insert(identity).second) continue;
    std::string paper_id = field("paper_id");
    // Entries may carry their id under either key; "paper_id" wins when it has text.
    if (paper_id.empty()) paper_id = field("id");
    Json ref = Json::object();
    ref["paper_id"] = text::cut(text::trim(paper_id), 160);
    ref["doi"] = text::cut(doi, 240);
    ref["title"] = text::cut(title, 500);
    ref["year"] = text::cut(text::trim(field("year")), 20);
    ref["detail_url"] = text::cut(detail_url, 500);
    refs.push_back(std::move(ref));
  }
  return refs;
}

std::string WorkspaceStore::_now() { return now_iso(); }

}  // namespace mirandel::workspace
