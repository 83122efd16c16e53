#pragma once
// One search box over the whole learning space: papers, research tasks, evidence, notes and
// the extracted text of course files, in every project. Matching is a substring test after
// full Unicode case folding of both sides.
//
// Extracted texts can reach a million characters per file, so the search reads the folded
// copies that FoldedSidecars keeps for them; every hit is still the plain substring test.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/folded_sidecars.h"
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

  // The folded copies of the sidecars live in "search-index" beside the sidecars' folder.
  explicit GlobalSearch(std::shared_ptr<workspace::WorkspaceStore> store);

  // The results for `folded_query` (folded, not empty) in stored order, at most `limit`.
  Json search(const std::string& folded_query, size_t limit = MAX_RESULTS);

 private:
  // The file's first section holding the query and that section's folding: from the
  // extraction embedded in its record when that has sections, else from its sidecar's copy.
  std::optional<std::pair<std::string, std::string>> first_file_match(const Json& file, const FoldedQuery& query);

  std::shared_ptr<workspace::WorkspaceStore> store_;
  FoldedSidecars sidecars_;
};

}  // namespace mirandel::api
