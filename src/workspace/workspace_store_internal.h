#pragma once
// The store's private operations, reached on purpose and only from the workspace layer's own
// sources (free helpers of the record families), its tests and its benchmarks: tests seed and
// inspect documents with them. Other layers use WorkspaceStore's public API.
#include <string>
#include <utility>

#include "workspace/workspace_store.h"

namespace mirandel::workspace {

class WorkspaceStoreInternals {
 public:
  // WorkspaceStore::_change: read, edit, write under the store's lock.
  template <typename F>
  static void change(WorkspaceStore& store, F&& change) {
    store._change(std::forward<F>(change));
  }
  // Writes the whole document as it is, rolling the backups.
  static void write(WorkspaceStore& store, const Json& doc) { store._write(doc); }
  static void delete_extraction(WorkspaceStore& store, const std::string& file_id) {
    store._delete_extraction(file_id);
  }

  static Json& project(Json& doc, const std::string& project_id) { return WorkspaceStore::_project(doc, project_id); }
  static Json& course(Json& project, const std::string& course_id) {
    return WorkspaceStore::_course(project, course_id);
  }
  static Json& note(Json& course, const std::string& note_id) { return WorkspaceStore::_note(course, note_id); }
  static Json& research_task(Json& project, const std::string& task_id) {
    return WorkspaceStore::_research_task(project, task_id);
  }
  static Json* find_course_record(Json& course, const char* key, const std::string& id) {
    return WorkspaceStore::_find_course_record(course, key, id);
  }
  static Json& course_list(Json& course, const char* key) { return WorkspaceStore::_course_list(course, key); }
  static std::string field_text(const Json& record, const char* key) {
    return WorkspaceStore::_field_text(record, key);
  }

  static std::string clean_name(const Json& value, const std::string& empty_message) {
    return WorkspaceStore::_clean_name(value, empty_message);
  }
  static Json clean_paper_refs(const Json& value) { return WorkspaceStore::_clean_paper_refs(value); }
};

}  // namespace mirandel::workspace
