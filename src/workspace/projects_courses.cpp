// Projects and courses: creating, renaming and deleting both. Deleting removes only the
// program's own records and sidecars; files on the computer stay where they are.
#include <unordered_set>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

std::string text_field(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? json_text(record[key]) : std::string();
}

// True when a record of `list` other than `except_id` has the name, ignoring case.
bool name_taken(const Json& list, const std::string& name, const std::string& except_id = "") {
  if (!list.is_array()) return false;
  std::string folded = text::casefold(name);
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    // Lets a record keep its own name when renamed, so "maths" can become "Maths". An empty
    // `except_id` exempts nothing.
    if (!except_id.empty() && text_field(item, "id") == except_id) continue;
    if (text::casefold(text_field(item, "name")) == folded) return true;
  }
  return false;
}

}  // namespace

std::string WorkspaceStore::create_project(const Json& name_value) {
  std::string name = _clean_name(name_value, "请输入项目名称");
  std::string id = new_id();
  _change([&](Json& doc) {
    // Checked inside the change, against the same document the project is then appended to.
    if (name_taken(doc, name)) throw ValidationError("已存在同名项目");
    std::string now = _now();
    Json project = Json::object();
    project["id"] = id;
    project["name"] = name;
    project["created_at"] = now;
    project["updated_at"] = now;
    project["courses"] = Json::array();
    project["papers"] = Json::array();
    project["research_tasks"] = Json::array();
    project["evidence"] = Json::array();
    doc.push_back(std::move(project));
  });
  return id;
}

void WorkspaceStore::rename_project(const std::string& project_id, const Json& name_value) {
  std::string name = _clean_name(name_value, "请输入项目名称");
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    // The project's own id is passed as the exception; without it, changing only the letter case
    // would be refused as a duplicate.
    if (name_taken(doc, name, project_id)) throw ValidationError("已存在同名项目");
    project["name"] = name;
    project["updated_at"] = _now();
  });
}

void WorkspaceStore::delete_project(const std::string& project_id) {
  // Sidecars go once the save succeeded: a failed save keeps the records and their text.
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    if (project["courses"].is_array()) {
      // Each step captures its own copy of the course, because the project and its courses are
      // erased below, before the steps are due to run.
      for (const Json& course : project["courses"])
        steps.after_save([this, course] { _delete_course_sidecars(course); });
    }
    // The project is found by address within the document. Nothing may use `project` after the
    // erase, since the reference no longer leads to it.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (&*it == &project) {
        doc.erase(it);
        break;
      }
    }
  });
}

// Course names need to be unique only within their project; two projects may each have a course of
// the same name.
std::string WorkspaceStore::create_course(const std::string& project_id, const Json& name_value) {
  std::string name = _clean_name(name_value, "请输入课程名称");
  std::string id = new_id();
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& courses = project["courses"];
    if (name_taken(courses, name)) throw ValidationError("该项目中已存在同名课程");
    std::string now = _now();
    Json course = Json::object();
    course["id"] = id;
    course["name"] = name;
    course["created_at"] = now;
    course["updated_at"] = now;
    course["files"] = Json::array();
    course["notes"] = Json::array();
    course["mind_map"] = Json::array();
    // Repairs a missing or malformed list before appending. The name check above can run first
    // because it treats such a value as empty.
    if (!courses.is_array()) courses = Json::array();
    courses.push_back(std::move(course));
    project["updated_at"] = now;
  });
  return id;
}

void WorkspaceStore::rename_course(const std::string& project_id, const std::string& course_id,
                                   const Json& name_value) {
  std::string name = _clean_name(name_value, "请输入课程名称");
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    // Compared with the project's other courses only; the course itself is left out by its id.
    if (name_taken(project["courses"], name, course_id)) throw ValidationError("该项目中已存在同名课程");
    std::string now = _now();
    course["name"] = name;
    course["updated_at"] = now;
    project["updated_at"] = now;
  });
}

// Removes the course along with what refers to it at project level: its papers, its research tasks
// and the evidence of those tasks. Evidence names a task and not a course, so it can only be found
// through the tasks.
void WorkspaceStore::delete_course(const std::string& project_id, const std::string& course_id) {
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    // Must come before the list is rebuilt: the capture copies the course while it is still
    // intact, for use after the save.
    steps.after_save([this, course] { _delete_course_sidecars(course); });

    Json kept_courses = Json::array();
    for (Json& item : project["courses"]) {
      // Compared by address, so exactly the course found above is left out and the others keep
      // their order.
      if (&item != &course) kept_courses.push_back(std::move(item));
    }
    // From here on `course` refers to an element that no longer exists, so the rest works with
    // `course_id`.
    project["courses"] = std::move(kept_courses);

    // A null `course_id`, as add_paper stores for a paper without a course, is not a string and
    // never matches, so such papers stay.
    auto belongs_to_course = [&](const Json& item) {
      return item.is_object() && item.contains("course_id") && item["course_id"].is_string() &&
             item["course_id"].get<std::string>() == course_id;
    };
    // Rebuilds the list without the matching items, keeping the order of the rest. A value that is
    // not a list is left alone.
    auto remove_if = [](Json& list, auto&& predicate) {
      if (!list.is_array()) return;
      Json kept = Json::array();
      for (Json& item : list) {
        if (!predicate(item)) kept.push_back(std::move(item));
      }
      list = std::move(kept);
    };

    remove_if(project["papers"], belongs_to_course);
    std::unordered_set<std::string> removed_tasks;
    if (project["research_tasks"].is_array()) {
      for (const Json& task : project["research_tasks"]) {
        // The ids must be gathered before the tasks are removed. If task t1 belongs to the course
        // and t2 does not, t1 is noted here, and below evidence with task_id t1 goes while that of
        // t2 stays.
        if (belongs_to_course(task)) removed_tasks.insert(text_field(task, "id"));
      }
    }
    remove_if(project["research_tasks"], belongs_to_course);
    remove_if(project["evidence"], [&](const Json& item) {
      return item.is_object() && item.contains("task_id") && item["task_id"].is_string() &&
             removed_tasks.count(item["task_id"].get<std::string>()) > 0;
    });
    project["updated_at"] = _now();
  });
}

}  // namespace mirandel::workspace
