#pragma once
// What the AI service learns of a course: the passages of its files, paper abstracts, notes
// and this turn's attachments that best match a question, as labelled blocks it can cite;
// the bounded knowledge sources for classification; the temporary chat attachments.
// Nothing here writes to disk.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "workspace/workspace_store.h"

namespace mirandel::api {

inline constexpr size_t CHAT_CHUNK_SIZE = 2400;
inline constexpr size_t CHAT_CONTEXT_BUDGET = 36000;
inline constexpr size_t CHAT_MAX_BLOCKS = 16;
inline constexpr size_t CHAT_MIN_BLOCK = 80;
inline constexpr size_t CHAT_EXCERPT_CHARS = 800;
inline constexpr size_t CHAT_SOURCE_TEXT_CHARS = 8000;
inline constexpr size_t CHAT_MAX_ATTACHMENTS = 5;
inline constexpr size_t ATTACHMENT_TEXT_CHARS = 20000;
inline constexpr size_t KNOWLEDGE_SOURCE_LIMIT = 80;
inline constexpr size_t KNOWLEDGE_TEXT_CHARS = 20000;
inline constexpr size_t SKIPPED_SOURCES_SHOWN = 20;

// The terms of a question: case-folded runs of two or more CJK ideographs, or of an ASCII
// letter or digit followed by letters, digits, "_" or "-"; stop words and repeats dropped;
// at most 24.
std::vector<std::string> chat_query_terms(std::string_view query);
// Paragraphs packed into chunks of at most `size` characters, longer paragraphs cut.
std::vector<std::string> chat_chunks(std::string_view text, size_t size = CHAT_CHUNK_SIZE);

// A case-folded text with the set of its byte pairs (hashed into 512 bits): a term with a pair
// the set lacks cannot occur in the text, so most texts are ruled out without a scan.
struct FoldedText {
  explicit FoldedText(std::string_view value);
  bool may_contain(const FoldedText& term) const;
  std::string text;
  uint64_t pairs[8] = {};
};

// One retrievable chunk of course material.
struct ChatCandidate {
  std::string source_key;
  std::string type;  // "file", "paper", "note" or "attachment"
  std::string title;
  std::string location;
  // The chunk, and case-folded forms for scoring: shared with the cached file they came from,
  // so a question over a large course copies no text.
  std::shared_ptr<const std::string> text;
  bool attachment = false;
  long long score = 0;
  std::shared_ptr<const FoldedText> folded_title;
  std::shared_ptr<const FoldedText> folded_text;
};

struct ChatCandidates {
  std::vector<ChatCandidate> candidates;
  std::vector<std::string> skipped;
};

struct ChatContext {
  std::string text;
  Json sources = Json::array();  // id, source_key, type, title, location, excerpt, text
  Json stats = Json::object();
};

// The sources an answer cites ("[S2]"), each once, in the order first cited.
Json chat_citations(std::string_view answer, const Json& sources);
// The sources as they may leave the program: without their full text.
Json public_chat_sources(const Json& sources);

// Texts the user attached to this session's chats; never written to disk, empty at start.
class ChatAttachments {
 public:
  // Registers the text (cut to its first 20 000 characters) and answers its new id.
  std::string add(const std::string& name, const std::string& text);
  // Name and text, or nothing for an unknown id.
  std::optional<std::pair<std::string, std::string>> find(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> entries_;
};

// Parses a document into the extraction record (with `sections`); throws on failure.
using DocumentParser = std::function<Json(const std::string& path)>;

class CourseMaterial {
 public:
  // `parse` defaults to the isolated document parser.
  CourseMaterial(std::shared_ptr<workspace::WorkspaceStore> store, std::shared_ptr<ChatAttachments> attachments,
                 DocumentParser parse = nullptr);

  // The candidates of one course, files, papers, notes and attachments in that order, with the
  // names of the material that had no text.
  ChatCandidates course_chat_candidates(const Json& project, const Json& course,
                                        const std::string& source_scope = "course", const Json& source_ids = nullptr,
                                        const Json& attachment_ids = nullptr);
  // At most 16 blocks of about 36 000 characters, best matches first (attachments before all).
  ChatContext build_course_chat_context(const Json& project, const Json& course, const std::string& message,
                                        const Json& attachment_ids, const std::string& source_scope,
                                        const Json& source_ids);
  // Up to 80 knowledge sources of stored text only; with a paper id, that paper's abstract.
  Json collect_course_sources(const Json& project, const Json& course, const Json& paper_id = nullptr,
                              bool require_text = false);
  // The file's stored extraction (embedded in old records, else its sidecar), or null.
  Json file_extraction(const Json& file);

  ChatAttachments& attachments() { return *attachments_; }
  // The document parser this material reads files with; throws what it throws.
  Json parse(const std::string& path) { return parse_(path); }

 private:
  // The chunks of one file's sections, with their folded forms; shared while the file that
  // gave them is unchanged.
  struct FilePieces {
    struct Section {
      size_t index;
      std::string location;
      std::vector<std::shared_ptr<const std::string>> chunks;
      std::vector<std::shared_ptr<const FoldedText>> folded;
    };
    std::vector<Section> sections;
    size_t bytes = 0;
  };
  std::shared_ptr<const FilePieces> file_pieces(const Json& file);
  std::shared_ptr<const FilePieces> pieces_from(const Json& extraction);

  struct Identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  std::shared_ptr<const FilePieces> cached(const std::string& key, const Identity& identity);
  void remember(const std::string& key, const Identity& identity, std::shared_ptr<const FilePieces> pieces);

  std::shared_ptr<workspace::WorkspaceStore> store_;
  std::shared_ptr<ChatAttachments> attachments_;
  DocumentParser parse_;

  // Parsed and chunked texts keyed by the file they came from, valid while its identity
  // holds; least recently used first out once over the byte budget.
  std::mutex cache_mutex_;
  struct CacheEntry {
    Identity identity;
    std::shared_ptr<const FilePieces> pieces;
  };
  std::list<std::string> cache_order_;  // most recent at the front
  std::map<std::string, std::pair<CacheEntry, std::list<std::string>::iterator>> cache_;
  size_t cache_bytes_ = 0;
};

}  // namespace mirandel::api
