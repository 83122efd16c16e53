/*
 * Answers one search by walking the stored projects in order and collecting JSON hits: a project's
 * papers, research tasks and evidence first, then the notes and files of each course. Fields are
 * folded on the spot and compared with the query, which must arrive folded already. File text is
 * read from the folded sidecar copies unless the record embeds its own sections. A file hit brings
 * its folding along, so the snippet is cut without folding the section again. Reaching the limit
 * ends the walk.
 */
#include "api/global_search.h"

#include <array>

#include "api/search_folding.h"
#include "core/ids.h"
#include "core/text.h"

namespace mirandel::api {

using search_folding::find_in;
using search_folding::fold_code_point;
using search_folding::next_code_point;

namespace {

// Both count characters, not bytes: 120 common Chinese characters are 360 bytes of UTF-8.
constexpr size_t SNIPPET_WIDTH = 120;
constexpr size_t SNIPPET_CONTEXT = 40;

// Both sides must be folded; an unfolded "ABC" finds nothing, since folding makes those letters
// small in the text.
bool contains(std::string_view folded_text, std::string_view folded_query) {
  return find_in(folded_text, folded_query) != std::string_view::npos;
}

// The first `count` characters of `text` from byte `from` on.
std::string characters_from(std::string_view text, size_t from, size_t count) {
  // `from` must be the start of a character. `end` moves by whole characters, so the cut splits
  // none, and a text with fewer than `count` left just ends early.
  size_t end = from;
  for (size_t taken = 0; taken < count && end < text.size(); ++taken) next_code_point(text, end);
  return text::to_valid_utf8(text.substr(from, end - from));
}

// The snippet when the folding of `text` is already at hand.
std::string snippet_with(std::string_view text, std::string_view folded, std::string_view folded_query) {
  size_t at = find_in(folded, folded_query);
  if (at == std::string_view::npos) return characters_from(text, 0, SNIPPET_WIDTH);
  // Walk the original characters, folding each, until the one whose folding holds the match
  // start; the byte offsets of the last 41 characters give the snippet's start.
  std::array<size_t, SNIPPET_CONTEXT + 1> recent{};
  // The match offset counts folded bytes, so the walk keeps two positions: `folded_bytes` in the
  // folding and `position` in `text`.
  size_t seen = 0;
  size_t folded_bytes = 0;
  size_t position = 0;
  std::string piece;
  while (position < text.size()) {
    recent[seen % recent.size()] = position;
    size_t next = position;
    char32_t cp = next_code_point(text, next);
    piece.clear();
    fold_code_point(cp, piece);
    // With "Straße" and the query "se" the match is at folded byte 5. The first four characters
    // take 4 bytes and ß adds two; 4 + 2 > 5, so the walk stops at ß with `seen` 4.
    if (folded_bytes + piece.size() > at) break;
    folded_bytes += piece.size();
    position = next;
    ++seen;
  }
  // `seen` characters lie before the match's own character.
  size_t back = seen < SNIPPET_CONTEXT ? seen : SNIPPET_CONTEXT;
  // At `seen` 100, `back` is 40 and slot 60 % 41 = 19 holds the offset of character 60. The ring
  // needs its 41st slot because the match's own character is recorded before the break.
  size_t start_offset = recent[(seen - back) % recent.size()];
  std::string snippet = characters_from(text, start_offset, SNIPPET_WIDTH);
  // At `seen` 40 the snippet still starts at character 0 and gets no "…"; from 41 on, text before
  // it was cut. The mark comes on top of the 120 characters.
  return seen > back ? "…" + snippet : snippet;
}

std::string text_field(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto found = record.find(key);
  return found == record.end() ? std::string() : json_text(*found);
}

// The record's name, or `fallback` when it has none.
std::string name_or(const Json& record, const char* key, const char* fallback) {
  // Blankness is judged on the trimmed name, but the name is returned with its spaces.
  std::string name = text_field(record, key);
  return text::trim(name).empty() ? std::string(fallback) : name;
}

// Returns a reference into `record`, which must outlive its use. The shared static array stands in
// when the member is missing or no array, so loops over it run zero times.
const Json& list_of(const Json& record, const char* key) {
  static const Json empty = Json::array();
  if (!record.is_object()) return empty;
  auto found = record.find(key);
  return found != record.end() && found->is_array() ? *found : empty;
}

// An empty `sections` array counts as none, which sends first_file_match to the sidecar.
bool has_sections(const Json& extraction) {
  if (!extraction.is_object()) return false;
  auto sections = extraction.find("sections");
  return sections != extraction.end() && sections->is_array() && !sections->empty();
}

}  // namespace

std::string fold_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) fold_code_point(next_code_point(text, i), out);
  return out;
}

std::string search_snippet(std::string_view text, std::string_view folded_query) {
  return snippet_with(text, fold_for_search(text), folded_query);
}

// `sidecars_` is built from `store_`, as `store` has been moved from by then; this relies on
// `store_` being declared first in the class. The store must not be null. An extraction folder
// "data/texts" puts the copies in "data/search-index".
GlobalSearch::GlobalSearch(std::shared_ptr<workspace::WorkspaceStore> store)
    : store_(std::move(store)),
      sidecars_(store_->extraction_dir(), store_->extraction_dir().parent_path() / SEARCH_INDEX_FOLDER) {}

Json GlobalSearch::search(const std::string& q, size_t limit) {
  const FoldedQuery query(q);
  sidecars_.prune();
  Json results = Json::array();
  if (limit == 0) return results;
  // One read of the document; the extracted texts are read file by file as the walk reaches
  // them, without holding the store's lock across the search.
  const Json projects = store_->get_all();
  // Tested before each record is examined, so a full list stops the walk before another file is
  // read.
  const auto full = [&] { return results.size() >= limit; };
  // Folds the whole value at each call, which suits record fields; file text goes through
  // first_file_match instead.
  const auto matches = [&](const std::string& value) { return contains(fold_for_search(value), q); };

  for (const Json& project : projects) {
    if (!project.is_object()) continue;
    const std::string project_id = text_field(project, "id");
    const std::string project_name = name_or(project, "name", "未命名项目");
    const Json& courses = list_of(project, "courses");
    const auto course_name_of = [&](const std::string& course_id) -> std::string {
      // A paper may name no course, or one this project lacks; both give an empty name.
      if (course_id.empty()) return "";
      for (const Json& course : courses) {
        if (course.is_object() && text_field(course, "id") == course_id) return name_or(course, "name", "未命名课程");
      }
      return "";
    };

    for (const Json& paper : list_of(project, "papers")) {
      if (full()) return results;
      if (!paper.is_object()) continue;
      const std::string title = text_field(paper, "title");
      const std::string abstract = text_field(paper, "abstract");
      if (!matches(title) && !matches(abstract)) continue;
      const std::string course_id = text_field(paper, "course_id");
      Json hit = Json::object();
      hit["kind"] = "paper";
      hit["project_id"] = project_id;
      hit["project_name"] = project_name;
      hit["course_id"] = course_id;
      hit["course_name"] = course_name_of(course_id);
      hit["title"] = "论文：" + title;
      // When only the title matched, the abstract holds no match and the snippet is its first 120
      // characters.
      hit["snippet"] = search_snippet(abstract.empty() ? title : abstract, q);
      results.push_back(std::move(hit));
    }

    for (const Json& task : list_of(project, "research_tasks")) {
      if (full()) return results;
      if (!task.is_object()) continue;
      const std::string title = name_or(task, "title", "研究任务");
      const std::string question = text_field(task, "question");
      if (!matches(title) && !matches(question)) continue;
      Json hit = Json::object();
      hit["kind"] = "research_task";
      hit["project_id"] = project_id;
      hit["project_name"] = project_name;
      hit["title"] = "研究任务：" + title;
      hit["snippet"] = search_snippet(question.empty() ? title : question, q);
      results.push_back(std::move(hit));
    }

    for (const Json& evidence : list_of(project, "evidence")) {
      if (full()) return results;
      if (!evidence.is_object()) continue;
      const std::string quote = text_field(evidence, "quote");
      const Json source = evidence.value("source", Json());
      const std::string source_title = text_field(source, "title");
      if (!matches(quote) && !matches(source_title)) continue;
      Json hit = Json::object();
      hit["kind"] = "evidence";
      hit["project_id"] = project_id;
      hit["project_name"] = project_name;
      hit["task_id"] = text_field(evidence, "task_id");
      hit["evidence_id"] = text_field(evidence, "id");
      hit["title"] = "证据：" + (text::trim(source_title).empty() ? std::string("研究摘录") : source_title);
      hit["snippet"] = search_snippet(quote, q);
      results.push_back(std::move(hit));
    }

    for (const Json& course : courses) {
      if (!course.is_object()) continue;
      const std::string course_id = text_field(course, "id");
      const std::string course_name = name_or(course, "name", "未命名课程");
      const auto located = [&](const char* kind, const std::string& title, std::string snippet) {
        Json hit = Json::object();
        hit["kind"] = kind;
        hit["project_id"] = project_id;
        hit["project_name"] = project_name;
        hit["course_id"] = course_id;
        hit["course_name"] = course_name;
        hit["title"] = title;
        hit["snippet"] = std::move(snippet);
        results.push_back(std::move(hit));
      };
      for (const Json& note : list_of(course, "notes")) {
        if (full()) return results;
        if (!note.is_object()) continue;
        const std::string title = name_or(note, "title", "笔记");
        const std::string body = text_field(note, "body");
        if (!matches(body) && !matches(title)) continue;
        located("note", "笔记：" + title, search_snippet(body, q));
      }
      for (const Json& file : list_of(course, "files")) {
        if (full()) return results;
        std::optional<std::pair<std::string, std::string>> hit = first_file_match(file, query);
        if (hit)
          located("file", "文件：" + name_or(file, "name", "课程文件"), snippet_with(hit->first, hit->second, q));
      }
    }
  }
  return results;
}

std::optional<std::pair<std::string, std::string>> GlobalSearch::first_file_match(const Json& file,
                                                                                  const FoldedQuery& query) {
  if (!file.is_object()) return std::nullopt;
  auto embedded = file.find("extraction");
  // Embedded sections settle the matter: when none of them matches, the sidecar is not asked.
  // has_sections also guarantees the key that the const lookup below needs.
  if (embedded != file.end() && has_sections(*embedded)) {
    for (const Json& section : (*embedded)["sections"]) {
      if (!section.is_object()) continue;
      std::string text = text_field(section, "text");
      std::string folded = fold_for_search(text);
      if (contains(folded, query.text())) return std::make_pair(std::move(text), std::move(folded));
    }
    return std::nullopt;
  }
  std::shared_ptr<const FoldedFile> copy = sidecars_.get(text_field(file, "id"));
  if (!copy) return std::nullopt;
  std::optional<FoldedFile::Hit> hit = copy->first_match(query);
  if (!hit) return std::nullopt;
  // Copied into strings of their own while `copy` still holds the folded file.
  return std::make_pair(std::string(hit->text), std::string(hit->folded));
}

}  // namespace mirandel::api
