// API methods for notes and tags: thin wrappers around the workspace store.
#include "shell/desktop_api.h"

namespace mirandel::shell {

Json DesktopApi::add_course_note(const Json& project_id, const Json& course_id, const Json& title, const Json& body,
                                 const Json& note_type, const Json& source) {
  // Null, which is also what a missing argument arrives as, selects "manual"; any other value is
  // turned into text, so an empty text is not replaced.
  std::string type = note_type.is_null() ? "manual" : json_text(note_type);
  // The lambda captures the parameters and the local type by reference, so it must run before this
  // method returns. Ids are converted to text here, while title, body and source reach the store
  // as raw JSON.
  return _workspace_change(
      [&] { return workspace->add_note(json_text(project_id), json_text(course_id), title, body, type, source); },
      "笔记已保存到当前课程");
}

Json DesktopApi::update_course_note(const Json& project_id, const Json& course_id, const Json& note_id,
                                    const Json& title, const Json& body) {
  return _workspace_change(
      [&] {
        return workspace->update_note(json_text(project_id), json_text(course_id), json_text(note_id), title, body);
      },
      "笔记已更新");
}

// The tags are handed to the store in whatever JSON form they arrived; only the three ids are
// converted.
Json DesktopApi::update_note_tags(const Json& project_id, const Json& course_id, const Json& note_id,
                                  const Json& tags) {
  return _workspace_change(
      [&] {
        return workspace->update_note_tags(json_text(project_id), json_text(course_id), json_text(note_id), tags);
      },
      "标签已更新");
}

Json DesktopApi::delete_course_note(const Json& project_id, const Json& course_id, const Json& note_id) {
  return _workspace_change(
      [&] { return workspace->delete_note(json_text(project_id), json_text(course_id), json_text(note_id)); },
      "笔记已删除");
}

}  // namespace mirandel::shell
