#include "api/course_retrieval.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "content/isolated_parser.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

// Over this many bytes of chunked text the least recently used files leave the cache.
constexpr size_t CACHE_BUDGET_BYTES = size_t{256} << 20;
constexpr size_t MAX_QUERY_TERMS = 24;

const char* const STOP_WORDS[] = {"什么", "可以", "哪些", "如何", "请问", "为什么"};

bool is_cjk(char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; }
bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}
bool is_ascii_term_char(char32_t cp) { return is_ascii_alnum(cp) || cp == '_' || cp == '-'; }

// Non-overlapping occurrences, as a scan that resumes after each match counts them.
long long count_occurrences(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  long long count = 0;
  const char* at = haystack.data();
  const char* end = haystack.data() + haystack.size();
  while (static_cast<size_t>(end - at) >= needle.size()) {
    const void* found = memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size());
    if (!found) break;
    ++count;
    at = static_cast<const char*>(found) + needle.size();
  }
  return count;
}

std::string text_or(const Json& record, const char* key, const char* fallback) {
  if (!record.is_object()) return fallback;
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return fallback;
  std::string value = json_text(*it);
  return value.empty() ? fallback : value;
}

std::string id_of(const Json& record) { return record.is_object() ? json_text(record.value("id", Json())) : ""; }

const Json& array_member(const Json& record, const char* key) {
  static const Json empty = Json::array();
  if (!record.is_object()) return empty;
  auto it = record.find(key);
  return it != record.end() && it->is_array() ? *it : empty;
}

bool has_sections(const Json& extraction) {
  if (!extraction.is_object()) return false;
  auto it = extraction.find("sections");
  return it != extraction.end() && it->is_array() && !it->empty();
}

// A source id as the page sent it, as text; values that have no text form select nothing.
std::optional<std::string> id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

std::string plain_key(const std::string& key) {
  size_t part = key.find("#part");
  return part == std::string::npos ? key : key.substr(0, part);
}

std::shared_ptr<const FoldedText> folded(std::string_view value) { return std::make_shared<const FoldedText>(value); }

unsigned pair_slot(unsigned char first, unsigned char second) {
  return ((static_cast<unsigned>(first) << 8 | second) * 2654435761u) >> 23;  // 0..511
}

}  // namespace

FoldedText::FoldedText(std::string_view value) : text(text::casefold(value)) {
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned slot = pair_slot(static_cast<unsigned char>(text[i - 1]), static_cast<unsigned char>(text[i]));
    pairs[slot / 64] |= uint64_t{1} << (slot % 64);
  }
}

bool FoldedText::may_contain(const FoldedText& term) const {
  for (int i = 0; i < 8; ++i) {
    if ((pairs[i] & term.pairs[i]) != term.pairs[i]) return false;
  }
  return true;
}

std::vector<std::string> chat_query_terms(std::string_view query) {
  std::u32string cps = text::decode(text::casefold(query));
  std::vector<std::string> terms;
  std::set<std::string> seen;
  size_t i = 0;
  while (i < cps.size() && terms.size() < MAX_QUERY_TERMS) {
    size_t end = i;
    if (is_cjk(cps[i])) {
      while (end < cps.size() && is_cjk(cps[end])) ++end;
      if (end - i < 2) end = i;
    } else if (is_ascii_alnum(cps[i])) {
      end = i + 1;
      while (end < cps.size() && is_ascii_term_char(cps[end])) ++end;
      if (end - i < 2) end = i;
    }
    if (end == i) {
      ++i;
      continue;
    }
    std::string term = text::encode(cps.substr(i, end - i));
    i = end;
    if (std::find(std::begin(STOP_WORDS), std::end(STOP_WORDS), term) != std::end(STOP_WORDS)) continue;
    if (seen.insert(term).second) terms.push_back(std::move(term));
  }
  return terms;
}

std::vector<std::string> chat_chunks(std::string_view value, size_t size) {
  std::vector<std::string> chunks;
  std::u32string cps = text::decode(text::trim(value));
  if (cps.empty() || size == 0) return chunks;

  // Paragraphs end at a newline, any white space, and a later newline.
  std::vector<std::u32string> paragraphs;
  size_t start = 0;
  for (size_t i = 0; i < cps.size();) {
    if (cps[i] == U'\n') {
      size_t last_newline = std::u32string::npos;
      size_t j = i + 1;
      for (; j < cps.size() && text::is_space(cps[j]); ++j) {
        if (cps[j] == U'\n') last_newline = j;
      }
      if (last_newline != std::u32string::npos) {
        paragraphs.push_back(cps.substr(start, i - start));
        start = last_newline + 1;
        i = last_newline + 1;
        continue;
      }
    }
    ++i;
  }
  paragraphs.push_back(cps.substr(start));

  std::u32string current;
  auto emit = [&](const std::u32string& chunk) { chunks.push_back(text::encode(chunk)); };
  for (const std::u32string& raw : paragraphs) {
    std::u32string paragraph = text::decode(text::collapse(text::encode(raw)));
    if (paragraph.empty()) continue;
    if (!current.empty() && current.size() + paragraph.size() + 1 > size) {
      emit(current);
      current.clear();
    }
    if (paragraph.size() > size) {
      for (size_t at = 0; at < paragraph.size(); at += size) emit(paragraph.substr(at, size));
      continue;
    }
    if (!current.empty()) current.push_back(U'\n');
    current += paragraph;
  }
  if (!current.empty()) emit(current);
  return chunks;
}

Json chat_citations(std::string_view answer, const Json& sources) {
  Json cited = Json::array();
  std::set<std::string> taken;
  for (size_t at = answer.find("[S"); at != std::string_view::npos; at = answer.find("[S", at + 1)) {
    size_t digits = at + 2;
    size_t end = digits;
    while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
    if (end == digits || end >= answer.size() || answer[end] != ']') continue;
    std::string id = "S" + std::string(answer.substr(digits, end - digits));
    if (taken.count(id)) continue;
    for (const Json& source : sources) {
      if (source.is_object() && source.value("id", Json()) == id) {
        cited.push_back(source);
        taken.insert(id);
        break;
      }
    }
  }
  return cited;
}

Json public_chat_sources(const Json& sources) {
  Json out = Json::array();
  if (!sources.is_array()) return out;
  for (const Json& source : sources) {
    if (!source.is_object()) continue;
    Json item = Json::object();
    for (const char* key : {"id", "source_key", "type", "title", "location", "excerpt"}) {
      auto it = source.find(key);
      item[key] = it == source.end() || it->is_null() ? "" : json_text(*it);
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::string ChatAttachments::add(const std::string& name, const std::string& value) {
  std::string id = new_id();
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[id] = {name, text::cut(value, ATTACHMENT_TEXT_CHARS)};
  return id;
}

std::optional<std::pair<std::string, std::string>> ChatAttachments::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

CourseMaterial::CourseMaterial(std::shared_ptr<workspace::WorkspaceStore> store,
                               std::shared_ptr<ChatAttachments> attachments, DocumentParser parse)
    : store_(std::move(store)),
      attachments_(attachments ? std::move(attachments) : std::make_shared<ChatAttachments>()),
      parse_(parse ? std::move(parse)
                   : DocumentParser([](const std::string& path) { return content::parse_document_isolated(path); })) {}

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

std::shared_ptr<const CourseMaterial::FilePieces> CourseMaterial::pieces_from(const Json& extraction) {
  auto pieces = std::make_shared<FilePieces>();
  size_t index = 0;
  for (const Json& section : extraction["sections"]) {
    size_t position = index++;
    if (!section.is_object()) continue;
    std::string body = text::trim(json_text(section.value("text", Json())));
    if (body.empty()) continue;
    FilePieces::Section piece;
    piece.index = position;
    piece.location = text_or(section, "location", "正文");
    for (std::string& chunk : chat_chunks(body)) {
      piece.folded.push_back(folded(chunk));
      pieces->bytes += chunk.size() * 2;
      piece.chunks.push_back(std::make_shared<const std::string>(std::move(chunk)));
    }
    pieces->sections.push_back(std::move(piece));
  }
  return pieces;
}

std::shared_ptr<const CourseMaterial::FilePieces> CourseMaterial::cached(const std::string& key,
                                                                         const Identity& identity) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto it = cache_.find(key);
  if (it == cache_.end() || !(it->second.first.identity == identity)) return nullptr;
  cache_order_.splice(cache_order_.begin(), cache_order_, it->second.second);
  return it->second.first.pieces;
}

void CourseMaterial::remember(const std::string& key, const Identity& identity,
                              std::shared_ptr<const FilePieces> pieces) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (auto it = cache_.find(key); it != cache_.end()) {
    cache_bytes_ -= it->second.first.pieces->bytes;
    cache_order_.erase(it->second.second);
    cache_.erase(it);
  }
  if (pieces->bytes > CACHE_BUDGET_BYTES) return;
  cache_order_.push_front(key);
  cache_bytes_ += pieces->bytes;
  cache_.emplace(key, std::make_pair(CacheEntry{identity, std::move(pieces)}, cache_order_.begin()));
  while (cache_bytes_ > CACHE_BUDGET_BYTES && !cache_order_.empty()) {
    auto last = cache_.find(cache_order_.back());
    cache_bytes_ -= last->second.first.pieces->bytes;
    cache_.erase(last);
    cache_order_.pop_back();
  }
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

std::shared_ptr<const CourseMaterial::FilePieces> CourseMaterial::file_pieces(const Json& file) {
  // Old records carry their text inline: nothing to cache by.
  auto embedded = file.find("extraction");
  if (embedded != file.end() && has_sections(*embedded)) return pieces_from(*embedded);

  std::string id = id_of(file);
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
  const std::string key = "parsed:" + path;
  Identity identity;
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
  std::string scope = text::casefold(text::trim(source_scope));
  if (scope.empty()) scope = "course";
  std::set<std::string> selected;
  if (source_ids.is_array()) {
    for (const Json& value : source_ids) {
      auto id = id_text(value);
      if (id && !text::trim(*id).empty()) selected.insert(*id);
    }
  }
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
      candidate.source_key = n == 0 ? key : key + "#part" + std::to_string(n + 1);
      candidate.type = type;
      candidate.title = title;
      candidate.location = n == 0 ? location : location + " · 片段 " + std::to_string(n + 1);
      candidate.folded_text = folded(chunks[n]);
      candidate.text = std::make_shared<const std::string>(std::move(chunks[n]));
      candidate.attachment = attachment;
      candidate.folded_title = title_folded;
      out.candidates.push_back(std::move(candidate));
    }
  };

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
      add_piece("note:" + id_of(note), "note", text_or(note, "title", "课程笔记"), "课程笔记",
                json_text(note.value("body", Json())), false);
    }
  }

  if (attachment_ids.is_array()) {
    size_t taken = 0;
    for (const Json& value : attachment_ids) {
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
  ChatCandidates gathered = course_chat_candidates(project, course, source_scope, source_ids, attachment_ids);
  std::vector<std::string> terms = chat_query_terms(message);
  std::vector<FoldedText> folded_terms;
  for (const std::string& term : terms) folded_terms.emplace_back(term);  // already folded: same text

  bool any_score = false;
  for (ChatCandidate& candidate : gathered.candidates) {
    long long score = 0;
    const FoldedText& title = *candidate.folded_title;
    const FoldedText& body = *candidate.folded_text;
    for (const FoldedText& term : folded_terms) {
      long long in_title = title.may_contain(term) ? count_occurrences(title.text, term.text) : 0;
      score += in_title + (body.may_contain(term) ? count_occurrences(body.text, term.text) : 0);
      if (in_title > 0) score += 2;
    }
    candidate.score = score;
    any_score |= score > 0;
  }
  std::vector<const ChatCandidate*> order;
  order.reserve(gathered.candidates.size());
  for (const ChatCandidate& candidate : gathered.candidates) order.push_back(&candidate);
  std::stable_sort(order.begin(), order.end(), [](const ChatCandidate* a, const ChatCandidate* b) {
    if (a->attachment != b->attachment) return a->attachment;
    return a->score > b->score;
  });

  ChatContext context;
  std::vector<std::string> blocks;
  size_t used = 0;
  std::set<std::string> counted[4];
  const char* kinds[4] = {"file", "paper", "note", "attachment"};
  for (const ChatCandidate* candidate : order) {
    if (used >= CHAT_CONTEXT_BUDGET) break;
    const std::string id = "S" + std::to_string(blocks.size() + 1);
    std::string block = "[" + id + "] 类型：" + candidate->type + "；标题：" + candidate->title + "；位置：" +
                        candidate->location + "\n" + *candidate->text;
    size_t length = text::length(block);
    if (length > CHAT_CONTEXT_BUDGET - used) {
      length = CHAT_CONTEXT_BUDGET - used;
      block = text::cut(block, length);
    }
    if (length < CHAT_MIN_BLOCK && !blocks.empty()) break;
    used += length;
    blocks.push_back(std::move(block));
    Json source = Json::object();
    source["id"] = id;
    source["source_key"] = candidate->source_key;
    source["type"] = candidate->type;
    source["title"] = candidate->title;
    source["location"] = candidate->location;
    source["excerpt"] = text::cut(*candidate->text, CHAT_EXCERPT_CHARS);
    source["text"] = text::cut(*candidate->text, CHAT_SOURCE_TEXT_CHARS);
    context.sources.push_back(std::move(source));
    for (int k = 0; k < 4; ++k) {
      if (candidate->type == kinds[k]) {
        counted[k].insert(candidate->title + "\n" + plain_key(candidate->source_key));
      }
    }
    if (blocks.size() >= CHAT_MAX_BLOCKS) break;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) context.text += "\n\n";
    context.text += blocks[i];
  }

  Json skipped = Json::array();
  for (size_t i = 0; i < gathered.skipped.size() && i < SKIPPED_SOURCES_SHOWN; ++i)
    skipped.push_back(gathered.skipped[i]);
  Json& stats = context.stats;
  stats["files"] = counted[0].size();
  stats["papers"] = counted[1].size();
  stats["notes"] = counted[2].size();
  stats["attachments"] = counted[3].size();
  stats["characters"] = used;
  stats["used_sources"] = blocks.size();
  stats["skipped_sources"] = std::move(skipped);
  stats["matched"] = terms.empty() ? !blocks.empty() : any_score;
  stats["scope"] = source_scope.empty() ? std::string("course") : source_scope;
  return context;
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
  auto full = [&] { return sources.size() >= KNOWLEDGE_SOURCE_LIMIT; };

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
      std::string body = json_text(section.value("text", Json()));
      if (require_text) {
        body = text::trim(body);
        if (body.empty()) continue;
      }
      add("file:" + id_of(file) + ":" + std::to_string(position), "file", text_or(file, "name", "课程文件"),
          text_or(section, "location", ""), body);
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
    std::string body = json_text(note.value("body", Json()));
    if (require_text) {
      body = text::trim(body);
      if (body.empty()) continue;
    }
    add("note:" + id_of(note), "note", text_or(note, "title", "笔记"), "课程笔记", body);
  }
  return sources;
}

}  // namespace mirandel::api
