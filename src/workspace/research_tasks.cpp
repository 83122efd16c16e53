// Research tasks of a project and the evidence saved for them: quoted passages with their
// source, so that a conclusion can be traced back to where it came from.
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

// A new task refuses a longer question, while an update cuts it to this length.
constexpr size_t MAX_QUESTION_LENGTH = 500;
constexpr size_t MAX_NEXT_ACTION_LENGTH = 240;
constexpr size_t MAX_QUOTE_LENGTH = 20000;
constexpr size_t MAX_SOURCE_FIELD_LENGTH = 500;
constexpr size_t MAX_LOCATOR_LENGTH = 240;
constexpr size_t MAX_EVIDENCE_NOTE_LENGTH = 2000;
// From this many pieces of evidence on, the task is ready for a conclusion.
constexpr size_t EVIDENCE_FOR_CONCLUSION = 3;

// The comparison is by content and exact, so "Active" does not match "active".
bool is_one_of(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

// Anything but the four listed words becomes "active", whether it is a number, a misspelling or
// "Paused". An update with an unknown status therefore makes an archived task active again instead
// of failing.
std::string task_status(const Json& value) {
  std::string status = value.is_string() ? value.get<std::string>() : std::string();
  return is_one_of(status, {"active", "paused", "archived", "completed"}) ? status : "active";
}

// An unknown or non-text scope is stored as "abstract" rather than refused.
std::string evidence_scope(const Json& value) {
  std::string scope = value.is_string() ? value.get<std::string>() : std::string();
  return is_one_of(scope, {"note", "abstract", "fulltext", "course_file"}) ? scope : "abstract";
}

// Only the non-empty fields, in a fixed order; a source needs something a reader can look up
// (a title, a DOI, a file or a note), not just an id or an address.
Json evidence_source(const Json& source) {
  // Reading keys from something that is not an object has no meaning here, so it is refused before
  // the loop indexes it.
  if (!source.is_object()) throw ValidationError("证据来源无效");
  Json reference = Json::object();
  // Each value is trimmed before the empty test, so a title of blanks counts as absent and cannot
  // satisfy the check below.
  for (const char* key : {"paper_id", "doi", "title", "detail_url", "file_id", "note_id"}) {
    std::string value =
        source.contains(key) ? text::cut(text::trim(json_text(source[key])), MAX_SOURCE_FIELD_LENGTH) : std::string();
    if (!value.empty()) reference[key] = value;
  }
  // One of these four is enough. A source with only paper_id "p1" and a detail_url fails; the same
  // source with a title passes, and keeps all three fields.
  for (const char* key : {"title", "doi", "file_id", "note_id"}) {
    if (reference.contains(key)) return reference;
  }
  throw ValidationError("证据缺少可识别的来源");
}

// Emptiness is judged after trimming, so a selection of blanks is refused. A quote that is too
// long is cut, not refused.
std::string evidence_quote(const Json& value) {
  std::string quote = text::trim(json_text(value));
  if (quote.empty()) throw ValidationError("请选择或输入要保存的证据原文");
  return text::cut(quote, MAX_QUOTE_LENGTH);
}

// A missing or malformed list gives an empty set, which matches no evidence. Entries that are not
// strings are skipped and repeated ids count once.
std::unordered_set<std::string> id_set(const Json& ids) {
  std::unordered_set<std::string> set;
  if (!ids.is_array()) return set;
  for (const Json& id : ids) {
    if (id.is_string()) set.insert(id.get<std::string>());
  }
  return set;
}

}  // namespace

// Title and question are checked before the change starts, since they do not depend on the
// document. The project and course can only be checked inside it, against the current document.
// The id is made outside the callback so that it can be returned afterwards.
std::string WorkspaceStore::create_research_task(const std::string& project_id, const Json& title_value,
                                                 const Json& question_value, const std::string& course_id,
                                                 const Json& papers) {
  std::string title = _clean_name(title_value, "请输入研究任务名称");
  std::string question = text::collapse(json_text(question_value));
  if (question.empty()) throw ValidationError("请输入研究问题");
  if (text::length(question) > MAX_QUESTION_LENGTH) throw ValidationError("研究问题不能超过 500 个字符");
  std::string id = new_id();
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    // Called only for its check: an unknown course throws before the task is built. An empty id
    // means no course and is stored as null below.
    if (!course_id.empty()) _course(project, course_id);
    std::string now = _now();
    Json task = Json::object();
    task["id"] = id;
    task["title"] = title;
    task["question"] = question;
    task["status"] = "active";
    task["course_id"] = course_id.empty() ? Json(nullptr) : Json(course_id);
    task["paper_refs"] = _clean_paper_refs(papers);
    task["evidence_ids"] = Json::array();
    task["outputs"] = Json::array();
    task["next_action"] = "从检索结果中选择论文并保存证据";
    task["created_at"] = now;
    task["updated_at"] = now;
    Json& tasks = _project_list(project, "research_tasks");
    // New tasks go to the front, so get_research_context picks the latest one when it is called
    // without a task id.
    tasks.insert(tasks.begin(), std::move(task));
    project["updated_at"] = now;
  });
  return id;
}

// A null argument leaves its field as it is; any other value replaces it. Both updated_at stamps
// move even when every field is null.
void WorkspaceStore::update_research_task(const std::string& project_id, const std::string& task_id, const Json& title,
                                          const Json& question, const Json& status, const Json& course_id,
                                          const Json& papers, const Json& next_action) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& task = _research_task(project, task_id);
    if (!title.is_null()) task["title"] = _clean_name(title, "请输入研究任务名称");
    if (!question.is_null()) {
      std::string text = text::collapse(json_text(question));
      if (text.empty()) throw ValidationError("研究问题不能为空");
      task["question"] = text::cut(text, MAX_QUESTION_LENGTH);
    }
    if (!status.is_null()) task["status"] = task_status(status);
    if (!course_id.is_null()) {
      // Empty text detaches the task from its course, which null cannot express because null means
      // unchanged.
      std::string id = json_text(course_id);
      if (!id.empty()) _course(project, id);
      task["course_id"] = id.empty() ? Json(nullptr) : Json(id);
    }
    // A value that is not null and not an array clears the references, because _clean_paper_refs
    // answers it with an empty list.
    if (!papers.is_null()) task["paper_refs"] = _clean_paper_refs(papers);
    if (!next_action.is_null())
      task["next_action"] = text::cut(text::trim(json_text(next_action)), MAX_NEXT_ACTION_LENGTH);
    std::string now = _now();
    task["updated_at"] = now;
    project["updated_at"] = now;
  });
}

// Removes the task together with the evidence it lists, so that no quote stays behind without its
// task.
void WorkspaceStore::delete_research_task(const std::string& project_id, const std::string& task_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& task = _research_task(project, task_id);
    // Copied out first, because the ids are needed while the evidence list is being filtered. The
    // task's own list decides what goes, not the task_id stored in each evidence item.
    std::unordered_set<std::string> evidence_ids =
        id_set(task.contains("evidence_ids") ? task["evidence_ids"] : Json());
    // This shrinks only the evidence array; task points into research_tasks and is still valid for
    // the search below.
    std::erase_if(_project_list(project, "evidence").get_ref<Json::array_t&>(),
                  [&](const Json& item) { return evidence_ids.count(_field_text(item, "id")) > 0; });
    Json& tasks = project["research_tasks"];
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
      // Comparing addresses finds the very element that was looked up, even if another one carries
      // the same id. The erase invalidates both the iterator and task, so the loop must stop at
      // once.
      if (&*it == &task) {
        tasks.erase(it);
        break;
      }
    }
    project["updated_at"] = _now();
  });
}

// Quote and source must be usable and are checked before the change starts; locator and note are
// optional and merely trimmed and cut. The new item is linked both ways: it names its task, and
// the task lists its id.
std::string WorkspaceStore::add_evidence(const std::string& project_id, const std::string& task_id,
                                         const Json& quote_value, const Json& source_value, const Json& scope_value,
                                         const Json& locator_value, const Json& note_value) {
  std::string quote = evidence_quote(quote_value);
  Json source = evidence_source(source_value);
  std::string scope = evidence_scope(scope_value);
  std::string id = new_id();
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& task = _research_task(project, task_id);
    std::string now = _now();
    Json item = Json::object();
    item["id"] = id;
    item["task_id"] = task_id;
    item["quote"] = quote;
    item["source"] = source;
    item["scope"] = scope;
    item["locator"] = text::cut(text::trim(json_text(locator_value)), MAX_LOCATOR_LENGTH);
    item["note"] = text::cut(text::trim(json_text(note_value)), MAX_EVIDENCE_NOTE_LENGTH);
    item["created_at"] = now;
    item["updated_at"] = now;
    Json& evidence = _project_list(project, "evidence");
    // Newest first, here and in the task's own list.
    evidence.insert(evidence.begin(), std::move(item));
    Json& ids = _project_list(task, "evidence_ids");
    ids.insert(ids.begin(), id);
    // The new id is already counted: with two pieces stored before, size is 3 and the text turns
    // to drawing a conclusion. This overwrites a next_action set through update_research_task.
    task["next_action"] =
        ids.size() >= EVIDENCE_FOR_CONCLUSION ? "整理证据并形成研究结论" : "继续保存支持研究问题的证据";
    task["updated_at"] = now;
    project["updated_at"] = now;
  });
  return id;
}

void WorkspaceStore::delete_evidence(const std::string& project_id, const std::string& evidence_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& evidence = _project_list(project, "evidence");
    // Throws for an unknown id, before anything is removed.
    Json& item = _record_by_id(evidence, evidence_id, "找不到该证据，请刷新后重试");
    for (auto it = evidence.begin(); it != evidence.end(); ++it) {
      // As in delete_research_task, the address identifies the element, and item must not be used
      // after the erase.
      if (&*it == &item) {
        evidence.erase(it);
        break;
      }
    }
    // Every task is searched, not just the one named in the item's task_id, so no list keeps an id
    // that leads nowhere.
    for (Json& task : _project_list(project, "research_tasks")) {
      if (!task.is_object() || !task.contains("evidence_ids") || !task["evidence_ids"].is_array()) continue;
      std::erase_if(task["evidence_ids"].get_ref<Json::array_t&>(),
                    [&](const Json& id) { return id.is_string() && id.get<std::string>() == evidence_id; });
    }
    project["updated_at"] = _now();
  });
}

Json WorkspaceStore::get_research_context(const std::string& project_id, const std::string& task_id) {
  // A snapshot taken under the lock: no change is ever seen half applied.
  Json doc = get_all();
  // doc is a private copy, so fields added to it by the lookups never reach the store.
  Json& project = _project(doc, project_id);
  Json& stored_tasks = _project_list(project, "research_tasks");
  Json tasks = Json::array();
  for (const Json& task : stored_tasks) {
    if (task.is_object()) tasks.push_back(task);
  }
  Json selected = nullptr;
  // An id that is given must exist, or the lookup throws. Without one the first task is taken, and
  // with no tasks selected stays null and the evidence list stays empty.
  if (!task_id.empty()) {
    selected = _research_task(project, task_id);
  } else if (!tasks.empty()) {
    selected = tasks.front();
  }
  Json evidence = Json::array();
  if (selected.is_object()) {
    std::unordered_set<std::string> ids = id_set(selected.contains("evidence_ids") ? selected["evidence_ids"] : Json());
    // The result follows the order of the project's evidence list, not that of evidence_ids. An id
    // without a matching item is left out silently.
    for (const Json& item : _project_list(project, "evidence")) {
      if (item.is_object() && ids.count(_field_text(item, "id")) > 0) evidence.push_back(item);
    }
  }
  Json context = Json::object();
  context["task"] = std::move(selected);
  context["tasks"] = std::move(tasks);
  context["evidence"] = std::move(evidence);
  return context;
}

}  // namespace mirandel::workspace
