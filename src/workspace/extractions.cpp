#include "core/ids.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

void WorkspaceStore::_delete_extraction(const std::string& file_id) {
  // Ids come from the document, which a user or an import may have edited: only a real
  // record id may become a file name, so no id can reach outside the sidecar folder.
  if (!is_record_id(file_id)) return;
  std::error_code ec;
  fs::remove(extraction_dir_ / (file_id + ".json"), ec);
}

void WorkspaceStore::_delete_course_sidecars(const Json& course) {
  if (!course.contains("files") || !course["files"].is_array()) return;
  for (const Json& file : course["files"]) {
    if (file.is_object() && file.contains("id") && file["id"].is_string()) _delete_extraction(file["id"].get<std::string>());
  }
}

}  // namespace mirandel::workspace
