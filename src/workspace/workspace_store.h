#pragma once
// WorkspaceStore keeps the learning space in one JSON document, workspace.json: an array of
// projects holding courses, papers, research tasks and evidence. Nothing is kept in memory
// between calls: every operation reads the whole file, changes it and writes it back whole
// under the store's re-entrant lock, rolling three backups and recovering from a damaged
// main file. Record families live in one source file each (projects_courses.cpp, ...).
#include <filesystem>
#include <mutex>
#include <string>

#include "core/json.h"

namespace mirandel::workspace {

namespace fs = std::filesystem;

class WorkspaceStore {
 public:
  static constexpr int BACKUP_COUNT = 3;
  static constexpr size_t MAX_NAME_LENGTH = 80;

  // Both paths optional: the document defaults to default_path(), the sidecar folder to
  // "extractions" beside the document. Nothing is read or created here.
  explicit WorkspaceStore(fs::path path = {}, fs::path extraction_dir = {});

  static fs::path default_path();
  const fs::path& path() const { return path_; }
  const fs::path& extraction_dir() const { return extraction_dir_; }

  // The whole document, freshly read and normalised; changing it changes nothing on disk.
  Json get_all();
  // Set when a read fell back to a backup; never cleared during the store's life.
  std::string last_restore_note();

  // Projects and courses. Each returns the whole document after the change.
  Json create_project(const Json& name);
  Json rename_project(const std::string& project_id, const Json& name);
  Json delete_project(const std::string& project_id);
  Json create_course(const std::string& project_id, const Json& name);
  Json rename_course(const std::string& project_id, const std::string& course_id, const Json& name);
  Json delete_course(const std::string& project_id, const std::string& course_id);

  // Extraction sidecars: one file per course file, "{file_id}.json" in extraction_dir.
  // Removing a missing sidecar, or one whose id could not be a file name, is no error.
  void _delete_extraction(const std::string& file_id);
  // Removes the sidecar of every file of the course.
  void _delete_course_sidecars(const Json& course);

  // --- Shared by every record family ---

  // The lock every read and every read-change-write holds; operations may nest.
  std::recursive_mutex& mutex() { return mutex_; }
  // Under the lock: read, let `change` edit the document, write, return the document.
  template <typename F>
  Json _change(F&& change) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Json doc = _read();
    change(doc);
    _write(doc);
    return doc;
  }

  Json _read();
  void _write(const Json& doc);

  // Lookups: the first record with the id, else a validation error with the user message.
  static Json& _project(Json& doc, const std::string& project_id);
  static Json& _course(Json& project, const std::string& course_id);
  static Json& _note(Json& course, const std::string& note_id);
  static Json& _research_task(Json& project, const std::string& task_id);

  // Trim, collapse inner white space; empty -> ValidationError(empty_message); more than 80
  // characters -> ValidationError("名称不能超过 80 个字符").
  static std::string _clean_name(const Json& value, const std::string& empty_message);
  // At most 8 distinct paper references from the first 8 entries of `value`.
  static Json _clean_paper_refs(const Json& value);
  static std::string _now();

 private:
  void _backup_before_write();
  fs::path temp_path() const;
  fs::path backup_path(int index) const;

  fs::path path_;
  fs::path extraction_dir_;
  std::recursive_mutex mutex_;
  std::string last_restore_note_;
};

}  // namespace mirandel::workspace
