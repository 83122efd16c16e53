#include "workspace/workspace_store.h"

#include <unordered_set>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"

namespace mirandel::workspace {

namespace {

// Parses a file that must hold a JSON value other than null; nothing when it is unreadable,
// not UTF-8, not JSON, or null.
std::optional<Json> parse_document_file(const fs::path& path) {
  std::optional<Json> value = read_json_file(path);
  if (value && value->is_null()) return std::nullopt;
  return value;
}

void set_default(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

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

Json& array_field(Json& owner, const char* key) {
  if (!owner.contains(key)) owner[key] = Json::array();
  return owner[key];
}

}  // namespace

WorkspaceStore::WorkspaceStore(fs::path path, fs::path extraction_dir)
    : path_(path.empty() ? default_path() : std::move(path)),
      extraction_dir_(extraction_dir.empty() ? path_.parent_path() / "extractions" : std::move(extraction_dir)) {}

fs::path WorkspaceStore::default_path() { return data_directory() / "workspace.json"; }

fs::path WorkspaceStore::temp_path() const {
  fs::path p = path_;
  return p.replace_extension(".tmp");
}

fs::path WorkspaceStore::backup_path(int index) const {
  return fs::path(path_.string() + ".bak" + std::to_string(index));
}

std::string WorkspaceStore::last_restore_note() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return last_restore_note_;
}

Json WorkspaceStore::get_all() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return _read();
}

Json WorkspaceStore::_read() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::error_code ec;
  if (!fs::exists(path_, ec)) return Json::array();
  std::optional<Json> doc = parse_document_file(path_);
  if (!doc) {
    for (int index = 1; index <= BACKUP_COUNT; ++index) {
      std::optional<Json> backup = parse_document_file(backup_path(index));
      if (backup && backup->is_array()) {
        last_restore_note_ =
            "检测到数据文件损坏，已自动从备份 .bak" + std::to_string(index) + " 恢复（最近 3 份备份仍在数据目录中）";
        doc = std::move(backup);
        break;
      }
    }
    if (!doc) return Json::array();
  }
  if (!doc->is_array()) return Json::array();
  normalise(*doc);
  return std::move(*doc);
}

void WorkspaceStore::_backup_before_write() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  for (int n = BACKUP_COUNT; n >= 2; --n) {
    fs::remove(backup_path(n), ec);
    if (fs::exists(backup_path(n - 1), ec)) fs::rename(backup_path(n - 1), backup_path(n), ec);
  }
  fs::copy_file(path_, backup_path(1), fs::copy_options::overwrite_existing, ec);
}

void WorkspaceStore::_write(const Json& doc) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  _backup_before_write();
  write_file_atomic(path_, dump_pretty(doc), temp_path());
}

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
  return _record_by_id(project["courses"], course_id, "找不到该课程，请刷新后重试");
}

Json& WorkspaceStore::_note(Json& course, const std::string& note_id) {
  return _record_by_id(array_field(course, "notes"), note_id, "找不到该笔记，请刷新后重试");
}

Json& WorkspaceStore::_research_task(Json& project, const std::string& task_id) {
  return _record_by_id(array_field(project, "research_tasks"), task_id, "找不到该研究任务，请刷新后重试");
}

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
    if (looked++ >= 8) break;
    if (!entry.is_object()) continue;
    auto field = [&entry](const char* key) { return entry.contains(key) ? json_text(entry[key]) : std::string(); };
    std::string title = text::collapse(field("title"));
    std::string doi = text::trim(field("doi"));
    std::string detail_url = text::trim(field("detail_url"));
    std::string identity = text::casefold(!doi.empty() ? doi : !detail_url.empty() ? detail_url : title);
    if (identity.empty() || !seen.insert(identity).second) continue;
    std::string paper_id = field("paper_id");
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
