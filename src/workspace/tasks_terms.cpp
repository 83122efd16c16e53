// Study tasks (a to-do list with optional due dates) and glossary terms of a course.
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

// The length of "YYYY-MM-DD". It is an upper bound only: an empty date passes and is stored as "",
// because a due date is optional.
constexpr size_t MAX_DUE_DATE_LENGTH = 10;

}  // namespace

// Title and date are checked before the change starts, project and course inside it, where the
// current document is at hand.
std::string WorkspaceStore::add_task(const std::string& project_id, const std::string& course_id,
                                     const Json& title_value, const Json& due_date_value) {
  std::string title = _clean_name(title_value, "请输入任务名称");
  std::string due_date = text::collapse(json_text(due_date_value));
  if (text::length(due_date) > MAX_DUE_DATE_LENGTH) throw ValidationError("日期格式不正确，请使用 YYYY-MM-DD");
  std::string id = new_id();
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    std::string now = _now();
    Json task = Json::object();
    task["id"] = id;
    task["title"] = title;
    task["due_date"] = due_date;
    task["done"] = false;
    task["created_at"] = now;
    task["updated_at"] = now;
    // Study tasks are appended, so they keep the order in which they were added, unlike research
    // tasks, which go to the front.
    _course_list(course, "tasks").push_back(std::move(task));
    _touch(project, course, now);
  });
  return id;
}

void WorkspaceStore::toggle_task(const std::string& project_id, const std::string& course_id,
                                 const std::string& task_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& task = _course_record(course, "tasks", task_id, "找不到该任务，请刷新后重试");
    std::string now = _now();
    // A task without "done" counts as open, so its first toggle gives true. Whatever kind of value
    // was stored before, the result is a plain boolean.
    task["done"] = !(task.contains("done") && json_truthy(task["done"]));
    task["updated_at"] = now;
    _touch(project, course, now);
  });
}

void WorkspaceStore::delete_task(const std::string& project_id, const std::string& course_id,
                                 const std::string& task_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    // The lookup comes first so that an unknown id throws before anything is removed. The
    // reference it returns tells _remove_course_record which element to take out, and must not be
    // used after that call.
    Json& task = _course_record(course, "tasks", task_id, "找不到该任务，请刷新后重试");
    _remove_course_record(course, "tasks", task);
    _touch(project, course, _now());
  });
}

// An empty term or definition is refused before the change starts. The search for duplicates has
// to run inside it, because it needs the glossary as it is at that moment.
std::string WorkspaceStore::add_term(const std::string& project_id, const std::string& course_id,
                                     const Json& term_value, const Json& definition_value) {
  std::string term = _clean_name(term_value, "请输入术语名称");
  std::string definition = text::trim(json_text(definition_value));
  if (definition.empty()) throw ValidationError("请输入术语释义");
  std::string id = new_id();
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& glossary = _course_list(course, "glossary");
    // Folded once, outside the loop. Terms that differ only in case, such as "Entropy" and
    // "entropy", count as the same.
    std::string folded = text::casefold(term);
    for (const Json& existing : glossary) {
      // Throwing here, before the entry is built, leaves the glossary as it was. Entries that are
      // not objects are passed over.
      if (existing.is_object() && text::casefold(_field_text(existing, "term")) == folded)
        throw ValidationError("术语表中已存在该术语");
    }
    std::string now = _now();
    Json entry = Json::object();
    entry["id"] = id;
    // Stored with the capitals the user typed; the folded form serves only the comparison.
    entry["term"] = term;
    entry["definition"] = definition;
    entry["created_at"] = now;
    entry["updated_at"] = now;
    glossary.push_back(std::move(entry));
    _touch(project, course, now);
  });
  return id;
}

void WorkspaceStore::delete_term(const std::string& project_id, const std::string& course_id,
                                 const std::string& term_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    // Same order as in delete_task: look up, remove, then stamp.
    Json& term = _course_record(course, "glossary", term_id, "找不到该术语，请刷新后重试");
    _remove_course_record(course, "glossary", term);
    _touch(project, course, _now());
  });
}

}  // namespace mirandel::workspace
