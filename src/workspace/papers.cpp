// Papers saved in a project and the project's access queue: reminders of papers whose full
// text the user still has to obtain by hand.
#include <vector>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

// Needs no object check of its own: `contains` is false for a value that is not an object, which
// then reads as empty text.
std::string paper_text(const Json& paper, const char* key) {
  return paper.contains(key) ? json_text(paper[key]) : std::string();
}

// The address when there is one, else title, journal and year: the same result saved from two
// searches, or with its address in other letter case, gets the same key.
std::string paper_key(const Json& paper, const std::string& title) {
  // An address decides alone, whatever the title says. Without one, title "Graph Notes", journal
  // "Letters" and year "2021" give "graph notes|letters|2021"; missing parts stay empty between
  // the bars.
  std::string detail_url = text::trim(paper_text(paper, "detail_url"));
  if (!detail_url.empty()) return text::casefold(detail_url);
  return text::casefold(title) + "|" + text::casefold(paper_text(paper, "journal")) + "|" + paper_text(paper, "year");
}

}  // namespace

Json& WorkspaceStore::_project_list(Json& project, const char* key) {
  if (!project.contains(key) || !project[key].is_array()) project[key] = Json::array();
  return project[key];
}

// Returns true when the paper was stored and false when the project already holds one with the
// same key. The check spans the whole project, so a paper saved under one course is not added
// again for another, and the saved entry keeps its course.
bool WorkspaceStore::add_paper(const std::string& project_id, const std::string& course_id, const Json& paper) {
  const Json& record = paper.is_object() ? paper : Json::object();
  std::string title = text::collapse(paper_text(record, "title"));
  if (title.empty()) throw ValidationError("论文缺少标题，无法加入学习空间");
  bool added = false;
  _change_if([&](Json& doc) {
    Json& project = _project(doc, project_id);
    // The returned course is not used; the call is there for the lookup alone, before the id is
    // written into the entry.
    if (!course_id.empty()) _course(project, course_id);
    std::string key = paper_key(record, title);
    Json& papers = _project_list(project, "papers");
    for (const Json& saved : papers) {
      if (saved.is_object() && saved.contains("key") && saved["key"] == key) return false;
    }
    std::string now = _now();
    Json entry = Json::object();
    entry["id"] = new_id();
    entry["key"] = key;
    entry["title"] = title;
    // Only these fields are copied, as trimmed text, so other data in the search result is not
    // stored and a missing field becomes an empty string.
    for (const char* field : {"authors", "journal", "year", "abstract", "detail_url", "doi", "source"}) {
      entry[field] = text::trim(paper_text(record, field));
    }
    entry["course_id"] = course_id.empty() ? Json(nullptr) : Json(course_id);
    entry["ai_status"] = "未总结";
    entry["added_at"] = now;
    papers.push_back(std::move(entry));
    project["updated_at"] = now;
    added = true;
    return true;
  });
  return added;
}

void WorkspaceStore::delete_paper(const std::string& project_id, const std::string& paper_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& papers = _project_list(project, "papers");
    Json& paper = _record_by_id(papers, paper_id, "找不到该课程论文，请刷新后重试");
    // Finds the array position of the record by its address, as erase needs an iterator. The loop
    // must stop after erasing, because the iterator is then no longer valid.
    for (auto it = papers.begin(); it != papers.end(); ++it) {
      if (&*it == &paper) {
        papers.erase(it);
        break;
      }
    }
    project["updated_at"] = _now();
  });
}

// Links a paper to a file already listed in a course. The file may belong to any course of the
// project, not just the paper's own, and without a match nothing is written to the paper or the
// queue.
void WorkspaceStore::attach_paper_file(const std::string& project_id, const std::string& paper_id,
                                       const std::string& file_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& paper = _record_by_id(_project_list(project, "papers"), paper_id, "找不到该论文");
    bool found = false;
    if (project["courses"].is_array()) {
      for (Json& course : project["courses"]) {
        if (course.is_object() && course.contains("files") && _find_by_id(course["files"], file_id)) {
          found = true;
          break;
        }
      }
    }
    if (!found) throw ValidationError("找不到已导入的论文文件");
    std::string now = _now();
    paper["file_id"] = file_id;
    paper["access_status"] = "user_attached";
    paper["fulltext_source"] = "user_download";
    paper["updated_at"] = now;
    // No early exit, so all queue entries for this paper are marked. They stay in the queue as
    // "attached" until they are dismissed or the queue is cleared.
    for (Json& item : _project_list(project, "paper_access_queue")) {
      if (_field_text(item, "paper_id") != paper_id) continue;
      item["status"] = "attached";
      item["file_id"] = file_id;
    }
    project["updated_at"] = now;
  });
}

void WorkspaceStore::dismiss_paper_access_item(const std::string& project_id, const std::string& paper_id) {
  std::string wanted = text::trim(paper_id);
  if (wanted.empty()) throw ValidationError("找不到要移除的待补全文记录");
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    // std::erase_if needs the underlying vector, and get_ref throws if the value is not an array;
    // _project_list makes sure it is one.
    auto& queue = _project_list(project, "paper_access_queue").get_ref<Json::array_t&>();
    auto removed = std::erase_if(queue, [&](const Json& item) { return _field_text(item, "paper_id") == wanted; });
    // Thrown before the project's time is updated. All entries for the paper go at once, so
    // dismissing the same paper again ends here.
    if (removed == 0) throw ValidationError("待补全文记录已不存在，请刷新后重试");
    project["updated_at"] = _now();
  });
}

// Succeeds on an empty queue as well, unlike dismissing a single entry. The saved papers are not
// changed.
void WorkspaceStore::clear_paper_access_queue(const std::string& project_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    project["paper_access_queue"] = Json::array();
    project["updated_at"] = _now();
  });
}

}  // namespace mirandel::workspace
