/*
 * Turns a course's files, paper abstracts, notes and chat attachments into pieces of text that a
 * question or a classifier can draw on. Two paths lead out: chat candidates take file text from
 * file_pieces, which chunks and folds it and may parse a file that has no stored text, while
 * knowledge sources use stored extractions only. Chunk sets are shared pointers in a
 * least-recently-used cache, keyed by path and checked against the file's stat identity. The cache
 * mutex covers lookup and insertion but not parsing, so two callers may parse the same file at
 * once.
 */
#include "ai/course_material.h"

#include <sys/stat.h>

#include <set>

#include "content/isolated_parser.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"

namespace mirandel::ai {

namespace {

// Over this many bytes of chunked text the least recently used files leave the cache.
constexpr size_t CACHE_BUDGET_BYTES = size_t{256} << 20;
// A file the parser does not know is read as plain text up to this size.
constexpr size_t ATTACHMENT_FILE_BYTES = 2000000;

// An empty value counts as missing, so a record with "name": "" gets the fallback just as one
// without a name does.
std::string text_or(const Json& record, const char* key, const char* fallback) {
  if (!record.is_object()) return fallback;
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return fallback;
  std::string value = json_text(*it);
  return value.empty() ? fallback : value;
}

std::string id_of(const Json& record) { return record.is_object() ? json_text(record.value("id", Json())) : ""; }

// Answers a reference into `record`, or to one shared empty array, so callers can loop without a
// null test. The record must outlive the loop.
const Json& array_member(const Json& record, const char* key) {
  static const Json empty = Json::array();
  if (!record.is_object()) return empty;
  auto it = record.find(key);
  return it != record.end() && it->is_array() ? *it : empty;
}

// An empty `sections` array counts as no text, which sends callers on to their next source.
bool has_sections(const Json& extraction) {
  if (!extraction.is_object()) return false;
  auto it = extraction.find("sections");
  return it != extraction.end() && it->is_array() && !it->empty();
}

// A source id as the page sent it, as text; values that have no text form select nothing.
std::optional<std::string> id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The number 12 becomes "12" and true becomes "true"; null, arrays and objects fall through to
  // nothing.
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

std::shared_ptr<const FoldedText> folded(std::string_view value) { return std::make_shared<const FoldedText>(value); }

}  // namespace

// Without an attachment store the object makes one of its own. `store` may be null: find_course
// then finds nothing, and file text comes only from inline extractions or from parsing.
CourseMaterial::CourseMaterial(std::shared_ptr<workspace::WorkspaceStore> store,
                               std::shared_ptr<ChatAttachments> attachments, DocumentParser parse)
    : store_(std::move(store)),
      attachments_(attachments ? std::move(attachments) : std::make_shared<ChatAttachments>()),
      parse_(parse ? std::move(parse)
                   : DocumentParser([](const std::string& path) { return content::parse_document_isolated(path); })) {}

std::optional<CourseView> CourseMaterial::find_course(const std::string& project_id, const std::string& course_id) {
  if (!store_) return std::nullopt;
  return store_->with_document([&](const Json& doc) -> std::optional<CourseView> {
    if (!doc.is_array()) return std::nullopt;
    for (const Json& project : doc) {
      if (!project.is_object() || json_text(project.value("id", Json())) != project_id) continue;
      for (const Json& course : array_member(project, "courses")) {
        if (!course.is_object() || json_text(course.value("id", Json())) != course_id) continue;
        // The view holds copies, so it stays valid after with_document returns and the workspace
        // document changes.
        CourseView view;
        view.project = Json::object();
        view.project["papers"] = array_member(project, "papers");
        view.course = course;
        view.course_name = text_or(course, "name", "课程");
        return view;
      }
      // The first project with the id settles the search; a later one with the same id is not
      // looked at.
      return std::nullopt;
    }
    return std::nullopt;
  });
}

// Sections are joined as "[location]", a newline and the text, with a blank line between them, so
// the reader of the attachment can still tell where a passage stood. Only ValidationError leads to
// the plain text attempt; other exceptions reach the caller.
std::string CourseMaterial::attach_file(const std::string& path, const std::string& name) {
  std::string body;
  try {
    Json record = parse_(path);
    std::string joined;
    for (const Json& section : array_member(record, "sections")) {
      if (!section.is_object()) continue;
      if (!joined.empty()) joined += "\n\n";
      joined += "[" + text_or(section, "location", "正文") + "]\n" + json_text(section.value("text", Json()));
    }
    body = text::trim(joined);
  } catch (const ValidationError&) {
    // Not a document the parser knows: plain text is still worth reading.
    std::optional<std::string> bytes = read_file(path);
    // A NUL byte is taken as the mark of a binary file. The size limit is inclusive, and a file
    // that fails a test or cannot be read leaves the body empty.
    if (bytes && bytes->size() <= ATTACHMENT_FILE_BYTES && bytes->find('\0') == std::string::npos) {
      body = text::trim(text::to_valid_utf8(*bytes));
    }
  }
  // An empty body is never registered, so an empty answer also means that no attachment was made.
  return body.empty() ? std::string() : attachments_->add(name, body);
}

// Any failure to read the sidecar becomes null, so one bad file costs the caller that file's text
// and not the whole collection.
Json CourseMaterial::file_extraction(const Json& file) {
  if (!file.is_object()) return nullptr;
  auto embedded = file.find("extraction");
  if (embedded != file.end() && has_sections(*embedded)) return *embedded;
  std::string id = id_of(file);
  if (id.empty() || !store_) return nullptr;
  try {
    Json sidecar = store_->read_extraction_file(id);
    return has_sections(sidecar) ? sidecar : Json(nullptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// `extraction` must have a `sections` array, which callers establish with has_sections: a const
// lookup by operator[] does not create a missing key.
std::shared_ptr<const CourseMaterial::FilePieces> CourseMaterial::pieces_from(const Json& extraction) {
  auto pieces = std::make_shared<FilePieces>();
  size_t index = 0;
  for (const Json& section : extraction["sections"]) {
    // The position counts skipped sections too. With texts "A", "" and "C" the pieces get indexes
    // 0 and 2, so the source key names the section's place in the stored array and agrees with the
    // keys of collect_course_sources.
    size_t position = index++;
    if (!section.is_object()) continue;
    std::string body = text::trim(json_text(section.value("text", Json())));
    if (body.empty()) continue;
    FilePieces::Section piece;
    piece.index = position;
    piece.location = text_or(section, "location", "正文");
    for (std::string& chunk : chat_chunks(body)) {
      // The chunk is folded and measured before it is moved away below. Both vectors grow
      // together, so folded[n] belongs to chunks[n].
      piece.folded.push_back(folded(chunk));
      pieces->bytes += chunk.size() + piece.folded.back()->bytes();
      piece.chunks.push_back(std::make_shared<const std::string>(std::move(chunk)));
    }
    pieces->sections.push_back(std::move(piece));
  }
  return pieces;
}

// An entry whose identity differs is reported as a miss and left in place; remember replaces it
// once new pieces exist.
std::shared_ptr<const CourseMaterial::FilePieces> CourseMaterial::cached(const std::string& key,
                                                                         const Identity& identity) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto it = cache_.find(key);
  if (it == cache_.end() || !(it->second.first.identity == identity)) return nullptr;
  // Splicing moves the list node without invalidating the iterator that the map entry holds.
  cache_order_.splice(cache_order_.begin(), cache_order_, it->second.second);
  return it->second.first.pieces;
}

void CourseMaterial::remember(const std::string& key, const Identity& identity,
                              std::shared_ptr<const FilePieces> pieces) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  // An older entry for the key goes first, with its bytes, so that the total counts each key once
  // even when two callers parsed the same file.
  if (auto it = cache_.find(key); it != cache_.end()) {
    cache_bytes_ -= it->second.first.pieces->bytes;
    cache_order_.erase(it->second.second);
    cache_.erase(it);
  }
  // Pieces larger than the whole budget are not kept, since the loop below would evict everything
  // else and then them as well.
  if (pieces->bytes > CACHE_BUDGET_BYTES) return;
  cache_order_.push_front(key);
  cache_bytes_ += pieces->bytes;
  // The map entry stores the list position, so the key must already be at the front; the byte
  // count is likewise taken before `pieces` is moved.
  cache_.emplace(key, std::make_pair(CacheEntry{identity, std::move(pieces)}, cache_order_.begin()));
  // Eviction starts at the back. The new entry is at the front and fits the budget alone, so the
  // loop stops before reaching it: 200 MiB held plus 100 MiB new drops old entries until at most
  // 256 MiB remain. Callers still holding evicted pieces keep them alive through the shared
  // pointer.
  while (cache_bytes_ > CACHE_BUDGET_BYTES && !cache_order_.empty()) {
    auto last = cache_.find(cache_order_.back());
    cache_bytes_ -= last->second.first.pieces->bytes;
    cache_.erase(last);
    cache_order_.pop_back();
  }
}

namespace {

// False for a missing path or anything but a regular file, which then has no identity to cache by.
// The inode tells apart a file replaced by a rename even when size and time agree; the time is in
// nanoseconds, so 3 s and 5 ns give 3000000005.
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

// Tries the inline extraction, then the sidecar, then the file itself, and answers null when none
// gives sections. `file` must be an object.
std::shared_ptr<const CourseMaterial::FilePieces> CourseMaterial::file_pieces(const Json& file) {
  // Old records carry their text inline: nothing to cache by.
  auto embedded = file.find("extraction");
  if (embedded != file.end() && has_sections(*embedded)) return pieces_from(*embedded);

  std::string id = id_of(file);
  // The id becomes part of a path here, so one that is_record_id refuses never reaches the file
  // system and the file's own path is tried instead.
  if (!id.empty() && store_ && is_record_id(id)) {
    const std::string sidecar = (store_->extraction_dir() / (id + ".json")).string();
    Identity identity;
    if (identity_of(sidecar, identity.device, identity.inode, identity.size, identity.mtime_ns)) {
      if (auto hit = cached(sidecar, identity)) return hit;
      Json extraction = store_->read_extraction_file(id);
      if (has_sections(extraction)) {
        auto pieces = pieces_from(extraction);
        // Kept only when the file read is still the one measured before reading.
        Identity after;
        // A write between the two measurements could file the new text under the old identity.
        // Pieces read during such a change still serve this call but are not cached.
        if (identity_of(sidecar, after.device, after.inode, after.size, after.mtime_ns) && after == identity) {
          remember(sidecar, identity, pieces);
        }
        return pieces;
      }
    }
  }

  // No stored text: the file itself is parsed now, and its text used without being stored.
  std::string path = json_text(file.value("path", Json()));
  if (path.empty()) return nullptr;
  // The prefix keeps text parsed from a file apart from text read out of a sidecar, whose key is
  // the bare path.
  const std::string key = "parsed:" + path;
  Identity identity;
  // A path that cannot be measured is still handed to the parser; its pieces are just not cached.
  bool known = identity_of(path, identity.device, identity.inode, identity.size, identity.mtime_ns);
  if (known) {
    if (auto hit = cached(key, identity)) return hit;
  }
  Json parsed;
  try {
    parsed = parse_(path);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!has_sections(parsed)) return nullptr;
  auto pieces = pieces_from(parsed);
  if (known) remember(key, identity, pieces);
  return pieces;
}

ChatCandidates CourseMaterial::course_chat_candidates(const Json& project, const Json& course,
                                                      const std::string& source_scope, const Json& source_ids,
                                                      const Json& attachment_ids) {
  // The scope is compared trimmed and case-folded, so " Selected " works as "selected", and a
  // blank one means the whole course.
  std::string scope = text::casefold(text::trim(source_scope));
  if (scope.empty()) scope = "course";
  std::set<std::string> selected;
  if (source_ids.is_array()) {
    for (const Json& value : source_ids) {
      auto id = id_text(value);
      // Blank ids are dropped, but others are stored untrimmed and must equal a source key
      // exactly.
      if (id && !text::trim(*id).empty()) selected.insert(*id);
    }
  }
  // Tests whole source keys such as "file:7:2", never "#part" keys, so choosing a section brings
  // all its chunks. Under "selected" an attachment needs its key in the set too, and an empty set
  // admits nothing. An unknown scope admits everything, as "course" does.
  auto admitted = [&](const std::string& key, bool attachment) {
    if (scope == "attachments") return attachment;
    if (scope == "selected") return selected.count(key) > 0;
    return true;
  };

  ChatCandidates out;
  auto add_piece = [&](const std::string& key, const std::string& type, const std::string& title,
                       const std::string& location, const std::string& body, bool attachment) {
    if (!admitted(key, attachment)) return;
    auto title_folded = folded(title);
    std::vector<std::string> chunks = chat_chunks(body);
    for (size_t n = 0; n < chunks.size(); ++n) {
      ChatCandidate candidate;
      // The first chunk keeps the plain key and later ones count from 2: three chunks of "note:5"
      // become "note:5", "note:5#part2" and "note:5#part3".
      candidate.source_key = n == 0 ? key : key + "#part" + std::to_string(n + 1);
      candidate.type = type;
      candidate.title = title;
      candidate.location = n == 0 ? location : location + " · 片段 " + std::to_string(n + 1);
      // Folding reads the chunk, so it must come before the move on the next line.
      candidate.folded_text = folded(chunks[n]);
      candidate.text = std::make_shared<const std::string>(std::move(chunks[n]));
      candidate.attachment = attachment;
      candidate.folded_title = title_folded;
      out.candidates.push_back(std::move(candidate));
    }
  };

  // Under "attachments" the whole block is passed over, so no course file is read or parsed.
  if (scope != "attachments") {
    const std::string course_id = id_of(course);
    for (const Json& file : array_member(course, "files")) {
      if (!file.is_object()) continue;
      const std::string name = text_or(file, "name", "未命名文件");
      const std::string file_id = id_of(file);
      auto pieces = file_pieces(file);
      bool any = false;
      if (pieces) {
        auto title_folded = folded(name);
        for (const auto& section : pieces->sections) {
          // Set before the admission test, so a file that has text but no selected section is not
          // reported as skipped.
          any = true;
          const std::string key = "file:" + file_id + ":" + std::to_string(section.index);
          if (!admitted(key, false)) continue;
          for (size_t n = 0; n < section.chunks.size(); ++n) {
            ChatCandidate candidate;
            candidate.source_key = n == 0 ? key : key + "#part" + std::to_string(n + 1);
            candidate.type = "file";
            candidate.title = name;
            candidate.location = n == 0 ? section.location : section.location + " · 片段 " + std::to_string(n + 1);
            candidate.text = section.chunks[n];  // shared, not copied
            candidate.folded_title = title_folded;
            candidate.folded_text = section.folded[n];
            out.candidates.push_back(std::move(candidate));
          }
        }
      }
      if (!any) out.skipped.push_back("文件：" + name);
    }
    for (const Json& paper : array_member(project, "papers")) {
      if (!paper.is_object() || json_text(paper.value("course_id", Json())) != course_id) continue;
      const std::string title = text_or(paper, "title", "未命名论文");
      std::string abstract = text::trim(json_text(paper.value("abstract", Json())));
      if (abstract.empty()) {
        out.skipped.push_back("论文：" + title + "（无摘要）");
        continue;
      }
      add_piece("paper:" + id_of(paper), "paper", title, "摘要", abstract, false);
    }
    for (const Json& note : array_member(course, "notes")) {
      if (!note.is_object()) continue;
      // A blank body gives chat_chunks nothing to cut, so such a note adds no candidate.
      add_piece("note:" + id_of(note), "note", text_or(note, "title", "课程笔记"), "课程笔记",
                json_text(note.value("body", Json())), false);
    }
  }

  if (attachment_ids.is_array()) {
    size_t taken = 0;
    for (const Json& value : attachment_ids) {
      // Every entry counts towards the limit, unreadable and repeated ones included, which bounds
      // the lookups as well as the results.
      if (taken++ >= CHAT_MAX_ATTACHMENTS) break;
      auto id = id_text(value);
      auto found = id ? attachments_->find(*id) : std::nullopt;
      if (!found) {
        out.skipped.push_back("临时附件（无法读取）");
        continue;
      }
      add_piece("attachment:" + *id, "attachment", found->first.empty() ? "临时附件" : found->first, "本次附件",
                found->second, true);
    }
  }
  return out;
}

ChatContext CourseMaterial::build_course_chat_context(const Json& project, const Json& course,
                                                      const std::string& message, const Json& attachment_ids,
                                                      const std::string& source_scope, const Json& source_ids) {
  // build_chat_context gets the scope as the caller wrote it; the normalised form stays inside
  // course_chat_candidates.
  return build_chat_context(course_chat_candidates(project, course, source_scope, source_ids, attachment_ids), message,
                            source_scope);
}

Json CourseMaterial::collect_course_sources(const Json& project, const Json& course, const Json& paper_id,
                                            bool require_text) {
  Json sources = Json::array();
  auto add = [&](std::string id, const char* type, std::string title, std::string location, std::string body) {
    Json source = Json::object();
    source["source_id"] = std::move(id);
    source["source_type"] = type;
    source["title"] = std::move(title);
    source["location"] = std::move(location);
    source["text"] = text::cut(body, KNOWLEDGE_TEXT_CHARS);
    sources.push_back(std::move(source));
  };
  // Tested before each file, section, paper and note, so collection can stop in the middle of a
  // file.
  auto full = [&] { return sources.size() >= KNOWLEDGE_SOURCE_LIMIT; };
  // A section's or note's text; with `require_text` trimmed, and nothing when blank.
  auto body_of = [&](const Json& record, const char* key) -> std::optional<std::string> {
    std::string body = json_text(record.value(key, Json()));
    if (!require_text) return body;
    body = text::trim(body);
    if (body.empty()) return std::nullopt;
    return body;
  };

  // A paper id overrides the course: the paper is looked for among all the project's papers, and
  // the answer has one source, or none when the id is unknown or the abstract is blank.
  if (!paper_id.is_null()) {
    const std::string wanted = json_text(paper_id);
    for (const Json& paper : array_member(project, "papers")) {
      if (!paper.is_object() || id_of(paper) != wanted) continue;
      std::string abstract = text::trim(json_text(paper.value("abstract", Json())));
      if (!abstract.empty()) add("paper:" + wanted, "paper", text_or(paper, "title", "论文"), "摘要", abstract);
      break;
    }
    return sources;
  }

  const std::string course_id = id_of(course);
  // Files come first, so a course whose files give 80 sources leaves no room for papers or notes.
  for (const Json& file : array_member(course, "files")) {
    if (full()) return sources;
    if (!file.is_object()) continue;
    Json extraction = file_extraction(file);
    if (!has_sections(extraction)) continue;
    size_t index = 0;
    for (const Json& section : extraction["sections"]) {
      size_t position = index++;
      if (full()) return sources;
      if (!section.is_object()) continue;
      std::optional<std::string> body = body_of(section, "text");
      if (!body) continue;
      add("file:" + id_of(file) + ":" + std::to_string(position), "file", text_or(file, "name", "课程文件"),
          text_or(section, "location", ""), *body);
    }
  }
  for (const Json& paper : array_member(project, "papers")) {
    if (full()) return sources;
    if (!paper.is_object() || json_text(paper.value("course_id", Json())) != course_id) continue;
    std::string abstract = json_text(paper.value("abstract", Json()));
    if (abstract.empty()) continue;
    add("paper:" + id_of(paper), "paper", text_or(paper, "title", "论文"), "摘要", abstract);
  }
  for (const Json& note : array_member(course, "notes")) {
    if (full()) return sources;
    if (!note.is_object()) continue;
    std::optional<std::string> body = body_of(note, "body");
    if (!body) continue;
    add("note:" + id_of(note), "note", text_or(note, "title", "笔记"), "课程笔记", *body);
  }
  return sources;
}

}  // namespace mirandel::ai
