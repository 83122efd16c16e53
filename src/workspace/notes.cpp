// Notes and tags: each course's notebook of titled notes with up to twelve short tags.
#include <algorithm>
#include <array>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

constexpr size_t MAX_TAGS = 12;
constexpr size_t MAX_TAG_LENGTH = 30;
constexpr std::array<const char*, 5> NOTE_TYPES = {"manual", "ai_answer", "ai_summary", "txt_import", "paper_excerpt"};

// An unknown type is stored as "manual" rather than refused, so a stored type is always one of the
// five above.
std::string checked_type(const std::string& note_type) {
  bool known = std::any_of(NOTE_TYPES.begin(), NOTE_TYPES.end(), [&](const char* t) { return note_type == t; });
  return known ? note_type : "manual";
}

// Unlike the type, a body that is blank after trimming is refused. The trimmed text is what gets
// stored.
std::string checked_body(const Json& body_value) {
  std::string body = text::trim(json_text(body_value));
  if (body.empty()) throw ValidationError("请输入笔记内容");
  return body;
}

// Returns the distinct, non-empty tags in their first-seen order: [" a ", "a", "", "b"] gives
// ["a", "b"]. Anything but a list gives no tags.
Json clean_tags(const Json& tags) {
  Json cleaned = Json::array();
  if (!tags.is_array()) return cleaned;
  std::vector<std::string> kept;
  for (const Json& tag : tags) {
    std::string value = text::trim(json_text(tag));
    if (value.empty()) continue;
    // Cut before the duplicate check, so two long tags that differ only beyond the limit count as
    // one.
    value = text::cut(value, MAX_TAG_LENGTH);
    // The comparison is exact, so "Algebra" and "algebra" are two tags.
    if (std::find(kept.begin(), kept.end(), value) != kept.end()) continue;
    kept.push_back(value);
    // Blank and repeated tags were skipped before this point, so they don't use up the limit of
    // twelve.
    if (kept.size() == MAX_TAGS) break;
  }
  for (std::string& tag : kept) cleaned.push_back(std::move(tag));
  return cleaned;
}

}  // namespace

std::string WorkspaceStore::add_note(const std::string& project_id, const std::string& course_id,
                                     const Json& title_value, const Json& body_value, const std::string& note_type,
                                     const Json& source) {
  // Title and body are checked before _change is entered, so bad input throws before the document
  // is touched.
  std::string title = _clean_name(title_value, "请输入笔记标题");
  std::string body = checked_body(body_value);
  // Made outside the lambda so that it can be both stored in the note and returned to the caller.
  std::string id = new_id();
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    std::string now = _now();
    Json note = Json::object();
    note["id"] = id;
    note["type"] = checked_type(note_type);
    note["title"] = title;
    note["body"] = body;
    note["source"] = source.is_object() ? source : Json(nullptr);
    // A new note starts without tags; they are set through update_note_tags.
    note["tags"] = Json::array();
    note["created_at"] = now;
    note["updated_at"] = now;
    _course_list(course, "notes").push_back(std::move(note));
    _touch(project, course, now);
  });
  return id;
}

// Replaces title and body together, so both must be valid even if only one was edited. Type,
// source and tags stay as they are.
void WorkspaceStore::update_note(const std::string& project_id, const std::string& course_id,
                                 const std::string& note_id, const Json& title_value, const Json& body_value) {
  std::string title = _clean_name(title_value, "请输入笔记标题");
  std::string body = checked_body(body_value);
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& note = _note(course, note_id);
    std::string now = _now();
    note["title"] = title;
    note["body"] = body;
    note["updated_at"] = now;
    _touch(project, course, now);
  });
}

// Replaces the whole tag list instead of merging, so an empty list, or a value that is not a list,
// clears the tags.
void WorkspaceStore::update_note_tags(const std::string& project_id, const std::string& course_id,
                                      const std::string& note_id, const Json& tags) {
  Json cleaned = clean_tags(tags);
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& note = _note(course, note_id);
    std::string now = _now();
    note["tags"] = cleaned;
    note["updated_at"] = now;
    _touch(project, course, now);
  });
}

void WorkspaceStore::delete_note(const std::string& project_id, const std::string& course_id,
                                 const std::string& note_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& note = _note(course, note_id);
    // The removal goes by address, so `note` must stay a reference; after this call it no longer
    // refers to the deleted note.
    _remove_course_record(course, "notes", note);
    _touch(project, course, _now());
  });
}

}  // namespace mirandel::workspace
