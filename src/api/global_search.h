#pragma once
// One search box over the whole learning space: papers, research tasks, evidence, notes and
// the extracted text of course files, in every project. Matching is a substring test after
// full Unicode case folding of both sides.
//
// Extracted texts can reach a million characters per file, so their folded copies are kept
// in memory between searches, each keyed by its sidecar's identity (device, inode, size,
// modification time): a sidecar that changed is folded again, and every hit is still the
// plain substring test on that copy.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "workspace/workspace_store.h"

namespace mirandel::api {

// Full case folding of `text`, one code point at a time (the same text as text::casefold).
std::string fold_for_search(std::string_view text);

// The part of `text` around the first match of `folded_query` (already folded): up to 40
// characters before the match and 120 characters in all, "…" in front when it does not start
// at the beginning. The match is found in the folded text and mapped back to the character of
// `text` whose folding holds it, so a folding that changes lengths (ß to ss) cannot shift the
// snippet away from the match. Without a match: the first 120 characters.
std::string search_snippet(std::string_view text, std::string_view folded_query);

class GlobalSearch {
 public:
  static constexpr size_t MAX_RESULTS = 60;

  explicit GlobalSearch(std::shared_ptr<workspace::WorkspaceStore> store);

  // The results for `folded_query` (folded, not empty) in stored order, at most `limit`.
  Json search(const std::string& folded_query, size_t limit = MAX_RESULTS);

  // A file's extracted text as the search reads it: each section's text and its folding.
  struct Section {
    std::string text;
    std::string folded;
  };
  struct FileText {
    std::vector<Section> sections;
    size_t bytes = 0;
  };

 private:
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Cached {
    Identity identity;
    std::shared_ptr<const FileText> text;
    std::list<std::string>::iterator age;
  };

  // The file's text: the extraction embedded in its record when it has sections, else the
  // sidecar's when it has sections, else none.
  std::shared_ptr<const FileText> file_text(const Json& file);
  std::shared_ptr<const FileText> sidecar_text(const std::string& file_id);
  void remember(const std::string& key, const Identity& identity, std::shared_ptr<const FileText> text);

  std::shared_ptr<workspace::WorkspaceStore> store_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, Cached> cache_;
  std::list<std::string> cache_order_;  // most recently used first
  size_t cache_bytes_ = 0;
};

}  // namespace mirandel::api
