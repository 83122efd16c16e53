#pragma once
// The material of a course as retrieval sees it: the chunks of its files, paper abstracts,
// notes and this turn's attachments as candidates for a question's context; the bounded
// knowledge sources for classification; reading a chosen file into a chat attachment. Parsed
// file texts are cached while their files are unchanged. Nothing here writes to disk.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ai/chat_attachments.h"
#include "ai/chat_context.h"
#include "core/json.h"
#include "workspace/workspace_store.h"

namespace mirandel::ai {

inline constexpr size_t KNOWLEDGE_SOURCE_LIMIT = 80;
inline constexpr size_t KNOWLEDGE_TEXT_CHARS = 20000;

// A course as its chat sees it.
struct CourseView {
  Json project;  // only the project's papers
  Json course;
  std::string course_name;  // "课程" when the course has none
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
  // The question's context from the course's candidates (see build_chat_context).
  ChatContext build_course_chat_context(const Json& project, const Json& course, const std::string& message,
                                        const Json& attachment_ids, const std::string& source_scope,
                                        const Json& source_ids);
  // Up to 80 knowledge sources of stored text only; with a paper id, that paper's abstract.
  Json collect_course_sources(const Json& project, const Json& course, const Json& paper_id = nullptr,
                              bool require_text = false);
  // The file's stored extraction (embedded in old records, else its sidecar), or null.
  Json file_extraction(const Json& file);

  // The course and its project's papers, or nothing when either is missing; throws IoError
  // when the workspace cannot be read.
  std::optional<CourseView> find_course(const std::string& project_id, const std::string& course_id);
  // Reads a chosen file (a document its sections, labelled; a file the parser does not know
  // as plain text when it is small and not binary) into a new attachment named `name`, and
  // answers its id; empty when the file holds no text. Throws what the parser throws for a
  // document it knows but cannot read.
  std::string attach_file(const std::string& path, const std::string& name);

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

}  // namespace mirandel::ai
