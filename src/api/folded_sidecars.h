#pragma once
// Folded copies of the extraction sidecars, kept for the global search so that a search need
// not parse and fold a million characters per file. Each copy is one file in the folder
// "search-index" beside the sidecars' folder, named after the course file and stamped with
// the identity of the sidecar it was made from (device, inode, size, modification time); a
// copy whose stamp differs from the sidecar now is made again. A copy holds each section's
// folded and original text and, per 8 KB block of the folded text, a bitmap of the hashed
// two- and three-character pieces in it, so a search reads only the blocks that can hold the
// query, and still confirms each hit by the plain substring test.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace mirandel::api {

// The folder of the folded copies, beside the sidecars' folder.
inline constexpr const char* SEARCH_INDEX_FOLDER = "search-index";

// A folded query and the filter bits it needs.
class FoldedQuery {
 public:
  explicit FoldedQuery(std::string folded);
  const std::string& text() const { return folded_; }
  // Bit numbers of the query's pieces; empty when it has fewer than two characters.
  const std::vector<uint32_t>& pieces() const { return pieces_; }

 private:
  std::string folded_;
  std::vector<uint32_t> pieces_;
};

// One sidecar's folded copy, read in place.
class FoldedFile {
 public:
  struct Hit {
    std::string_view text;    // the section's original text
    std::string_view folded;  // and its folding
  };
  virtual ~FoldedFile() = default;
  // The first section holding the query, if any.
  std::optional<Hit> first_match(const FoldedQuery& query) const;
  // Parses `bytes` as a copy; nothing when they are not a whole, consistent one.
  static bool well_formed(std::string_view bytes);
  // The bytes of a copy of `extraction` stamped with `stamp` (32 bytes of sidecar identity).
  static std::string build(const Json& extraction, std::string_view stamp);
  // The stamp a copy carries.
  static std::string_view stamp_of(std::string_view bytes);

 protected:
  std::string_view bytes_;
};

class FoldedSidecars {
 public:
  // `sidecar_dir` holds "{file_id}.json"; the copies go to `index_dir`.
  FoldedSidecars(std::filesystem::path sidecar_dir, std::filesystem::path index_dir);

  // The folded copy of the file's sidecar, made (and kept on disk) when missing or stale;
  // null when the file has no sidecar with sections.
  std::shared_ptr<const FoldedFile> get(const std::string& file_id);
  // Removes the copies whose sidecar is gone (its file deleted, or all data cleared): a copy
  // holds the user's text and must not outlive it.
  void prune();

 private:
  struct Entry {
    std::string stamp;
    std::shared_ptr<const FoldedFile> file;
  };
  std::shared_ptr<const FoldedFile> open_copy(const std::filesystem::path& copy, const std::string& stamp);
  std::shared_ptr<const FoldedFile> make_copy(const std::string& file_id, const std::filesystem::path& sidecar,
                                              const std::filesystem::path& copy, const std::string& stamp);

  std::filesystem::path sidecar_dir_;
  std::filesystem::path index_dir_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> open_;
};

}  // namespace mirandel::api
