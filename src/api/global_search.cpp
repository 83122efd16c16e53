#include "api/global_search.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <array>
#include <cstring>

#include "core/ids.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

constexpr size_t SNIPPET_WIDTH = 120;
constexpr size_t SNIPPET_CONTEXT = 40;
// Folded copies of extracted texts kept between searches; each holds a text and its folding.
constexpr size_t CACHE_BUDGET_BYTES = size_t{768} << 20;

// The code point that starts at s[i], advancing i past it; a byte that starts no valid
// sequence reads as U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t extra = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

// Appends the full case folding of one code point.
void fold_code_point(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    return;
  }
  std::array<utf8proc_int32_t, 8> folded{};
  int boundclass = 0;
  utf8proc_ssize_t n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), folded.data(),
                              static_cast<utf8proc_ssize_t>(folded.size()), UTF8PROC_CASEFOLD, &boundclass);
  if (n <= 0 || n > static_cast<utf8proc_ssize_t>(folded.size())) {
    text::append_utf8(out, cp);
    return;
  }
  for (utf8proc_ssize_t k = 0; k < n; ++k) text::append_utf8(out, static_cast<char32_t>(folded[k]));
}

size_t find_in(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  const void* at = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - haystack.data()) : std::string_view::npos;
}

bool contains(std::string_view folded_text, std::string_view folded_query) {
  return find_in(folded_text, folded_query) != std::string_view::npos;
}

// The first `count` characters of `text` from byte `from` on.
std::string characters_from(std::string_view text, size_t from, size_t count) {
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
    if (folded_bytes + piece.size() > at) break;
    folded_bytes += piece.size();
    position = next;
    ++seen;
  }
  // `seen` characters lie before the match's own character.
  size_t back = seen < SNIPPET_CONTEXT ? seen : SNIPPET_CONTEXT;
  size_t start_offset = recent[(seen - back) % recent.size()];
  std::string snippet = characters_from(text, start_offset, SNIPPET_WIDTH);
  return seen > back ? "…" + snippet : snippet;
}

std::string text_field(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto found = record.find(key);
  return found == record.end() ? std::string() : json_text(*found);
}

// The record's name, or `fallback` when it has none.
std::string name_or(const Json& record, const char* key, const char* fallback) {
  std::string name = text_field(record, key);
  return text::trim(name).empty() ? std::string(fallback) : name;
}

const Json& list_of(const Json& record, const char* key) {
  static const Json empty = Json::array();
  if (!record.is_object()) return empty;
  auto found = record.find(key);
  return found != record.end() && found->is_array() ? *found : empty;
}

bool has_sections(const Json& extraction) {
  if (!extraction.is_object()) return false;
  auto sections = extraction.find("sections");
  return sections != extraction.end() && sections->is_array() && !sections->empty();
}

std::shared_ptr<GlobalSearch::FileText> fold_extraction(const Json& extraction) {
  auto file = std::make_shared<GlobalSearch::FileText>();
  for (const Json& section : extraction["sections"]) {
    if (!section.is_object()) continue;
    GlobalSearch::Section piece;
    piece.text = text_field(section, "text");
    piece.folded = fold_for_search(piece.text);
    file->bytes += piece.text.size() + piece.folded.size();
    file->sections.push_back(std::move(piece));
  }
  return file;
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

GlobalSearch::GlobalSearch(std::shared_ptr<workspace::WorkspaceStore> store) : store_(std::move(store)) {}

Json GlobalSearch::search(const std::string& q, size_t limit) {
  Json results = Json::array();
  if (limit == 0) return results;
  // One read of the document; the extracted texts are read file by file as the walk reaches
  // them, without holding the store's lock across the search.
  const Json projects = store_->get_all();
  const auto full = [&] { return results.size() >= limit; };
  const auto matches = [&](const std::string& value) { return contains(fold_for_search(value), q); };

  for (const Json& project : projects) {
    if (!project.is_object()) continue;
    const std::string project_id = text_field(project, "id");
    const std::string project_name = name_or(project, "name", "未命名项目");
    const Json& courses = list_of(project, "courses");
    const auto course_name_of = [&](const std::string& course_id) -> std::string {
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
        std::shared_ptr<const FileText> extracted = file_text(file);
        if (!extracted) continue;
        for (const Section& section : extracted->sections) {
          if (!contains(section.folded, q)) continue;
          located("file", "文件：" + name_or(file, "name", "课程文件"), snippet_with(section.text, section.folded, q));
          break;
        }
      }
    }
  }
  return results;
}

std::shared_ptr<const GlobalSearch::FileText> GlobalSearch::file_text(const Json& file) {
  if (!file.is_object()) return nullptr;
  auto embedded = file.find("extraction");
  if (embedded != file.end() && has_sections(*embedded)) return fold_extraction(*embedded);
  const std::string id = text_field(file, "id");
  if (!is_record_id(id)) return nullptr;
  return sidecar_text(id);
}

namespace {

bool identity_of(const std::string& path, uint64_t& device, uint64_t& inode, uint64_t& size, int64_t& mtime_ns) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  device = static_cast<uint64_t>(info.st_dev);
  inode = static_cast<uint64_t>(info.st_ino);
  size = static_cast<uint64_t>(info.st_size);
  mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

}  // namespace

std::shared_ptr<const GlobalSearch::FileText> GlobalSearch::sidecar_text(const std::string& file_id) {
  const std::string path = (store_->extraction_dir() / (file_id + ".json")).string();
  Identity identity;
  if (!identity_of(path, identity.device, identity.inode, identity.size, identity.mtime_ns)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto hit = cache_.find(path);
    if (hit != cache_.end() && hit->second.identity == identity) {
      cache_order_.splice(cache_order_.begin(), cache_order_, hit->second.age);
      return hit->second.text;
    }
  }
  Json extraction = store_->read_extraction_file(file_id);
  if (!has_sections(extraction)) return nullptr;
  std::shared_ptr<const FileText> text = fold_extraction(extraction);
  // Kept only when the file read is still the one measured before reading it.
  Identity after;
  if (identity_of(path, after.device, after.inode, after.size, after.mtime_ns) && after == identity) {
    remember(path, identity, text);
  }
  return text;
}

void GlobalSearch::remember(const std::string& key, const Identity& identity, std::shared_ptr<const FileText> text) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (auto old = cache_.find(key); old != cache_.end()) {
    cache_bytes_ -= old->second.text->bytes;
    cache_order_.erase(old->second.age);
    cache_.erase(old);
  }
  if (text->bytes > CACHE_BUDGET_BYTES) return;
  cache_order_.push_front(key);
  cache_bytes_ += text->bytes;
  cache_.emplace(key, Cached{identity, std::move(text), cache_order_.begin()});
  while (cache_bytes_ > CACHE_BUDGET_BYTES && !cache_order_.empty()) {
    auto last = cache_.find(cache_order_.back());
    cache_bytes_ -= last->second.text->bytes;
    cache_.erase(last);
    cache_order_.pop_back();
  }
}

}  // namespace mirandel::api
