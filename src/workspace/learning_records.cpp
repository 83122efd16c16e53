// Small record helpers shared by the families that live inside a course (files, notes, cards,
// tasks, terms, mind map).
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

// Swaps a missing or non-array value for an empty array, so callers can search or append at once;
// even a lookup may therefore write to the course.
Json& WorkspaceStore::_course_list(Json& course, const char* key) {
  if (!course.contains(key) || !course[key].is_array()) course[key] = Json::array();
  return course[key];
}

Json* WorkspaceStore::_find_course_record(Json& course, const char* key, const std::string& id) {
  return _find_by_id(_course_list(course, key), id);
}

// Unlike _find_course_record, which hands back a pointer, this takes the message to report when no
// record has the id.
Json& WorkspaceStore::_course_record(Json& course, const char* key, const std::string& id,
                                     const char* missing_message) {
  return _record_by_id(_course_list(course, key), id, missing_message);
}

// Matches by address, not by id: `record` must be a reference into this very list, since a copy
// would match nothing and nothing would be erased.
void WorkspaceStore::_remove_course_record(Json& course, const char* key, const Json& record) {
  Json& list = course[key];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (&*it == &record) {
      list.erase(it);
      return;
    }
  }
}

std::string WorkspaceStore::_field_text(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? json_text(record[key]) : std::string();
}

// One stamp goes to both levels, so a change inside a course also marks its project as changed.
void WorkspaceStore::_touch(Json& project, Json& course, const std::string& now) {
  course["updated_at"] = now;
  project["updated_at"] = now;
}

}  // namespace mirandel::workspace
