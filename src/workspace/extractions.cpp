// Extraction sidecars: the text extracted from a course file (up to a million characters) is
// kept out of workspace.json, one "{file_id}.json" per course file in extraction_dir, so the
// document stays small. Ids come from the document, which a user or an import may have
// edited: only a real record id may become a file name, so no id reaches outside the folder.
#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/private_folder.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

void WorkspaceStore::_delete_extraction(const std::string& file_id) {
  if (!is_record_id(file_id)) return;
  std::error_code ec;
  fs::remove(extraction_dir_ / (file_id + ".json"), ec);
}

void WorkspaceStore::_delete_course_sidecars(const Json& course) {
  if (!course.contains("files") || !course["files"].is_array()) return;
  for (const Json& file : course["files"]) {
    if (file.is_object() && file.contains("id") && file["id"].is_string())
      _delete_extraction(file["id"].get<std::string>());
  }
}

void WorkspaceStore::write_extraction_file(const std::string& file_id, const Json& extraction) {
  if (!is_record_id(file_id)) throw IoError("无法保存提取的文字：文件编号无效");
  std::error_code ec;
  create_private_directories(extraction_dir_, ec);
  write_file_atomic(extraction_dir_ / (file_id + ".json"), dump_pretty(extraction),
                    extraction_dir_ / (file_id + ".tmp"));
}

Json WorkspaceStore::read_extraction_file(const std::string& file_id) const {
  if (!is_record_id(file_id)) return nullptr;
  std::optional<Json> value = read_json_file(extraction_dir_ / (file_id + ".json"));
  if (!value || !value->is_object()) return nullptr;
  return std::move(*value);
}

void WorkspaceStore::clear_extractions() {
  std::error_code ec;
  for (fs::directory_iterator it(extraction_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() == fs::file_type::regular) fs::remove(it->path(), entry_ec);
  }
}

void WorkspaceStore::save_file_extraction(const std::string& project_id, const std::string& course_id,
                                          const std::string& file_id, const Json& extraction,
                                          const std::string& status) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& file = _course_record(course, "files", file_id, "找不到该课程文件，请刷新后重试");
    write_extraction_file(file_id, extraction);
    file.erase("extraction");
    file["ai_status"] = status;
    file["parsed_at"] = _now();
    _touch(project, course, _now());
  });
}

Json WorkspaceStore::get_file_extraction(const std::string& project_id, const std::string& course_id,
                                         const std::string& file_id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json doc = _read();
  Json& course = _course(_project(doc, project_id), course_id);
  if (!_find_course_record(course, "files", file_id)) return nullptr;
  return read_extraction_file(file_id);
}

}  // namespace mirandel::workspace
