/*
 * Keeps a folded, searchable copy of each extraction sidecar and finds the first section that
 * matches a query. FoldedSidecars::get stamps the sidecar, then takes the first copy with that
 * stamp from memory, from the index folder, or from a fresh build. Each copy is one byte string
 * with header, section table, folded text, original text and one bitmap per block of folded text.
 * first_match uses the bitmaps to skip blocks that cannot hold the query, then maps the position
 * found back to its section. The open copies are shared under one mutex by get and prune.
 */
#include "api/folded_sidecars.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "api/search_folding.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/private_folder.h"

namespace mirandel::api {

namespace fs = std::filesystem;
using search_folding::find_in;
using search_folding::fold_code_point;
using search_folding::next_code_point;

namespace {

constexpr char MAGIC[8] = {'M', 'I', 'R', 'F', 'O', 'L', 'D', '1'};
// Four 8-byte values, as stamp_of_sidecar writes them.
constexpr size_t STAMP_BYTES = 32;
// 8 + 32 + 32 = 72 bytes; the last 32 are the counts of sections, folded bytes, original bytes and
// blocks, in that order.
constexpr size_t HEADER_BYTES = sizeof MAGIC + STAMP_BYTES + 4 * sizeof(uint64_t);
// One section: offset and length in the folded text, then offset and length in the original text.
// The offsets count from the start of each text, not of the file.
constexpr size_t ENTRY_BYTES = 4 * sizeof(uint64_t);
// A block of folded text and the bitmap of the pieces that start in it.
constexpr size_t BLOCK_BYTES = 8192;
// 8192 bits take 1024 bytes, so the bitmaps add about an eighth of the folded text's size.
constexpr size_t FILTER_BITS = 8192;
constexpr size_t FILTER_BYTES = FILTER_BITS / 8;

// Gives two or three neighbouring code points a bit from 0 to 8191. Two pieces sharing a bit only
// cost a needless scan, never a missed match. Build and query must agree on it: after a change
// here, copies already on disk would hold the wrong bits yet still be accepted, unless MAGIC
// changes too.
uint32_t piece_bit(char32_t a, char32_t b, char32_t c, bool three) {
  uint64_t h = static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  if (three) h ^= static_cast<uint64_t>(c) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2) + 0x27D4EB2F165667C5ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h & (FILTER_BITS - 1));
}

// Copied out because a char pointer need not be aligned for uint64_t. The byte order is the
// machine's own, as append writes it.
uint64_t load(const char* at) {
  uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void append(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// The first four fields are the header's counts; the last four are byte offsets from the start of
// the file.
struct Layout {
  uint64_t sections = 0;
  uint64_t folded_bytes = 0;
  uint64_t original_bytes = 0;
  uint64_t blocks = 0;
  size_t table = 0;
  size_t folded = 0;
  size_t original = 0;
  size_t filter = 0;
};

std::optional<Layout> layout_of(std::string_view bytes) {
  if (bytes.size() < HEADER_BYTES || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  const char* counts = bytes.data() + sizeof MAGIC + STAMP_BYTES;
  Layout layout;
  layout.sections = load(counts);
  layout.folded_bytes = load(counts + 8);
  layout.original_bytes = load(counts + 16);
  layout.blocks = load(counts + 24);
  const uint64_t size = bytes.size();
  // Every count is bounded by the file's size before any product or sum is taken.
  if (layout.sections > size / ENTRY_BYTES || layout.folded_bytes > size || layout.original_bytes > size ||
      layout.blocks > size / FILTER_BYTES) {
    return std::nullopt;
  }
  // Rounded up: 8193 folded bytes need 2 blocks, and an empty text needs none.
  if (layout.blocks != (layout.folded_bytes + BLOCK_BYTES - 1) / BLOCK_BYTES) return std::nullopt;
  layout.table = HEADER_BYTES;
  layout.folded = layout.table + layout.sections * ENTRY_BYTES;
  layout.original = layout.folded + layout.folded_bytes;
  layout.filter = layout.original + layout.original_bytes;
  // The parts must fill the file exactly, so a copy cut short or with bytes added is refused.
  if (layout.filter + layout.blocks * FILTER_BYTES != size) return std::nullopt;
  return layout;
}

// A copy read from disk, mapped in place.
class MappedFile : public FoldedFile {
 public:
  // Takes over the mapping, which the destructor releases; views into bytes_ end with this object.
  MappedFile(void* map, size_t size) : map_(map), size_(size) {
    bytes_ = std::string_view(static_cast<const char*>(map), size);
  }
  ~MappedFile() override { ::munmap(map_, size_); }

 private:
  void* map_;
  size_t size_;
};

// A copy made now and held in memory (also when it could not be kept on disk).
class OwnedFile : public FoldedFile {
 public:
  // The view is taken from the member after the move, since the parameter's buffer does not
  // outlive the constructor.
  explicit OwnedFile(std::string bytes) : owned_(std::move(bytes)) { bytes_ = owned_; }

 private:
  std::string owned_;
};

// Device, inode, size and modification time in nanoseconds identify the sidecar's state without
// reading it. Nothing for a missing file or anything but a regular one.
std::optional<std::string> stamp_of_sidecar(const fs::path& sidecar) {
  struct stat info {};
  if (::stat(sidecar.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string stamp;
  append(stamp, static_cast<uint64_t>(info.st_dev));
  append(stamp, static_cast<uint64_t>(info.st_ino));
  append(stamp, static_cast<uint64_t>(info.st_size));
  append(stamp,
         static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(info.st_mtim.tv_nsec));
  return stamp;
}

}  // namespace

// For "abc" the pieces are "ab", "abc" and "bc". A query of a single code point has none, and
// first_match then scans the whole text.
FoldedQuery::FoldedQuery(std::string folded) : folded_(std::move(folded)) {
  std::vector<char32_t> cps;
  for (size_t i = 0; i < folded_.size();) cps.push_back(next_code_point(folded_, i));
  for (size_t i = 0; i + 1 < cps.size(); ++i) {
    pieces_.push_back(piece_bit(cps[i], cps[i + 1], 0, false));
    if (i + 2 < cps.size()) pieces_.push_back(piece_bit(cps[i], cps[i + 1], cps[i + 2], true));
  }
}

// Checks each table entry once, when a copy is opened, so that first_match can use the offsets
// unchecked.
bool FoldedFile::well_formed(std::string_view bytes) {
  std::optional<Layout> layout = layout_of(bytes);
  if (!layout) return false;
  uint64_t previous_end = 0;
  for (uint64_t s = 0; s < layout->sections; ++s) {
    const char* entry = bytes.data() + layout->table + s * ENTRY_BYTES;
    uint64_t folded_at = load(entry), folded_length = load(entry + 8);
    uint64_t original_at = load(entry + 16), original_length = load(entry + 24);
    // Sections must ascend without overlapping, which the binary search in first_match needs. Each
    // length is checked before it is subtracted, so the unsigned arithmetic cannot wrap.
    if (folded_at < previous_end || folded_length > layout->folded_bytes ||
        folded_at > layout->folded_bytes - folded_length || original_length > layout->original_bytes ||
        original_at > layout->original_bytes - original_length) {
      return false;
    }
    previous_end = folded_at + folded_length;
  }
  return true;
}

// Too few bytes give an empty view, which equals no 32-byte stamp.
std::string_view FoldedFile::stamp_of(std::string_view bytes) {
  return bytes.size() < HEADER_BYTES ? std::string_view() : bytes.substr(sizeof MAGIC, STAMP_BYTES);
}

// An extraction without a list of sections still gives a well-formed copy with no sections, in
// which nothing matches.
std::string FoldedFile::build(const Json& extraction, std::string_view stamp) {
  std::string folded;
  std::string original;
  std::vector<uint64_t> table;
  auto sections = extraction.is_object() ? extraction.find("sections") : extraction.end();
  if (extraction.is_object() && sections != extraction.end() && sections->is_array()) {
    for (const Json& section : *sections) {
      if (!section.is_object()) continue;
      auto found = section.find("text");
      const std::string text = found == section.end() ? std::string() : json_text(*found);
      // A line feed between sections: a query never holds one, so no match spans two.
      if (!table.empty()) folded += '\n';
      table.push_back(folded.size());
      for (size_t i = 0; i < text.size();) fold_code_point(next_code_point(text, i), folded);
      // table.back() is still the section's start here. Two sections of 2 and 1 bytes, in both
      // folded and original form, give the entries 0, 2, 0, 2 and 3, 1, 2, 1; the second starts at
      // 3 because of the line feed.
      table.push_back(folded.size() - table.back());
      table.push_back(original.size());
      table.push_back(text.size());
      original += text;
    }
  }
  const uint64_t blocks = (folded.size() + BLOCK_BYTES - 1) / BLOCK_BYTES;
  std::string filter(blocks * FILTER_BYTES, '\0');
  const auto mark = [&](size_t at, uint32_t bit) {
    // Bit 13 of a block lands in byte 1 of its bitmap, as bit 5.
    filter[(at / BLOCK_BYTES) * FILTER_BYTES + bit / 8] |= static_cast<char>(1u << (bit % 8));
  };
  char32_t older = 0, old = 0;
  size_t older_at = 0, old_at = 0;
  size_t seen = 0;
  for (size_t i = 0; i < folded.size();) {
    const size_t at = i;
    char32_t cp = next_code_point(folded, i);
    // A piece belongs to the block its first byte lies in, even when it ends in the next; the
    // query side counts on this.
    if (seen >= 1) mark(old_at, piece_bit(old, cp, 0, false));
    if (seen >= 2) mark(older_at, piece_bit(older, old, cp, true));
    older = old, older_at = old_at;
    old = cp, old_at = at;
    ++seen;
  }

  std::string bytes(MAGIC, sizeof MAGIC);
  std::string padded_stamp(stamp.substr(0, STAMP_BYTES));
  // A shorter stamp is filled with zeros so that the counts stay at their fixed place.
  padded_stamp.resize(STAMP_BYTES, '\0');
  bytes += padded_stamp;
  append(bytes, table.size() / 4);
  append(bytes, folded.size());
  append(bytes, original.size());
  append(bytes, blocks);
  for (uint64_t value : table) append(bytes, value);
  bytes += folded;
  bytes += original;
  bytes += filter;
  return bytes;
}

std::optional<FoldedFile::Hit> FoldedFile::first_match(const FoldedQuery& query) const {
  std::optional<Layout> layout = layout_of(bytes_);
  if (!layout || layout->sections == 0) return std::nullopt;
  const std::string_view folded = bytes_.substr(layout->folded, layout->folded_bytes);
  const std::string& q = query.text();
  size_t at = std::string_view::npos;
  // The bitmaps serve only queries of at most one block. A match of 8192 bytes starting at byte
  // 8191 ends at byte 16382, still inside the next block; a longer one could have pieces beyond
  // the two blocks tested.
  if (!query.pieces().empty() && q.size() <= BLOCK_BYTES) {
    const auto has = [&](uint64_t block, uint32_t bit) {
      return (bytes_[layout->filter + block * FILTER_BYTES + bit / 8] >> (bit % 8)) & 1;
    };
    for (uint64_t block = 0; block < layout->blocks && at == std::string_view::npos; ++block) {
      // A match that starts in this block has each piece starting here or in the next block.
      bool possible = std::all_of(query.pieces().begin(), query.pieces().end(), [&](uint32_t bit) {
        return has(block, bit) || (block + 1 < layout->blocks && has(block + 1, bit));
      });
      if (!possible) continue;
      const size_t start = block * BLOCK_BYTES;
      // Reaches q.size() - 1 bytes past the block: for a 5-byte query the window is 8196 bytes,
      // enough for a match that starts on the block's last byte but none that starts later.
      const size_t end = std::min<size_t>(folded.size(), start + BLOCK_BYTES + q.size() - 1);
      size_t found = find_in(folded.substr(start, end - start), q);
      if (found != std::string_view::npos) at = start + found;
    }
  } else {
    at = find_in(folded, q);
  }
  if (at == std::string_view::npos) return std::nullopt;
  // The section whose folded text holds the match: the last one starting at or before it.
  uint64_t low = 0, high = layout->sections;
  // Section low starts at or before the match, and section high, if there is one, after it. With
  // starts 0, 3, 9 and a match at 5, low moves to 1, then high to 2, and section 1 is the answer.
  while (high - low > 1) {
    uint64_t middle = (low + high) / 2;
    if (load(bytes_.data() + layout->table + middle * ENTRY_BYTES) <= at) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const char* entry = bytes_.data() + layout->table + low * ENTRY_BYTES;
  // Carries the section's whole text in both forms, not just the matching part.
  Hit hit;
  hit.folded = folded.substr(load(entry), load(entry + 8));
  hit.text = bytes_.substr(layout->original + load(entry + 16), load(entry + 24));
  return hit;
}

FoldedSidecars::FoldedSidecars(fs::path sidecar_dir, fs::path index_dir)
    : sidecar_dir_(std::move(sidecar_dir)), index_dir_(std::move(index_dir)) {}

std::shared_ptr<const FoldedFile> FoldedSidecars::get(const std::string& file_id) {
  // The id becomes part of two file names, so anything that is no record id stops here.
  if (!is_record_id(file_id)) return nullptr;
  const fs::path sidecar = sidecar_dir_ / (file_id + ".json");
  // Taken before the sidecar is read: if it changes meanwhile, the copy carries the older stamp
  // and the next call makes a new one.
  std::optional<std::string> stamp = stamp_of_sidecar(sidecar);
  // Held while a copy is opened or built, so two calls never build the same one at once; calls for
  // other ids wait too.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stamp) {
    open_.erase(file_id);
    return nullptr;
  }
  if (auto kept = open_.find(file_id); kept != open_.end() && kept->second.stamp == *stamp) return kept->second.file;
  const fs::path copy = index_dir_ / (file_id + ".fold");
  std::shared_ptr<const FoldedFile> file = open_copy(copy, *stamp);
  if (!file) file = make_copy(file_id, sidecar, copy, *stamp);
  if (file) open_[file_id] = Entry{*stamp, file};
  return file;
}

// Removes the copies whose sidecar is gone or whose name is no record id.
void FoldedSidecars::prune() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  for (fs::directory_iterator it(index_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& copy = it->path();
    if (copy.extension() != ".fold") continue;
    const std::string file_id = copy.stem().string();
    std::error_code exists_ec;
    if (is_record_id(file_id) && fs::exists(sidecar_dir_ / (file_id + ".json"), exists_ec)) continue;
    // A failed check does not prove the sidecar missing, so the copy stays.
    if (exists_ec) continue;
    std::error_code remove_ec;
    fs::remove(copy, remove_ec);
    open_.erase(file_id);
  }
}

std::shared_ptr<const FoldedFile> FoldedSidecars::open_copy(const fs::path& copy, const std::string& stamp) {
  int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  void* map = MAP_FAILED;
  // An empty file is left out because a mapping of length 0 fails.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    map = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  // The mapping outlives the descriptor closed above.
  if (map == MAP_FAILED) return nullptr;
  // Owns the mapping before the checks, so a refused copy is unmapped on return.
  auto file = std::make_shared<MappedFile>(map, static_cast<size_t>(info.st_size));
  std::string_view bytes(static_cast<const char*>(map), static_cast<size_t>(info.st_size));
  if (FoldedFile::stamp_of(bytes) != stamp || !FoldedFile::well_formed(bytes)) return nullptr;
  return file;
}

std::shared_ptr<const FoldedFile> FoldedSidecars::make_copy(const std::string& file_id, const fs::path& sidecar,
                                                            const fs::path& copy, const std::string& stamp) {
  // A sidecar that yields no JSON becomes a copy without sections.
  std::optional<Json> extraction = read_json_file(sidecar);
  std::string bytes = FoldedFile::build(extraction ? *extraction : Json(nullptr), stamp);
  // Kept on disk only when the sidecar read is still the one stamped before reading it.
  if (stamp_of_sidecar(sidecar) == stamp) {
    try {
      std::error_code ec;
      create_private_directories(index_dir_, ec);
      // The new id keeps two writers off the same temporary file, and prune passes over names
      // ending in ".tmp".
      write_file_atomic(copy, bytes, index_dir_ / (file_id + "." + new_id() + ".tmp"));
    } catch (const IoError& error) {
      // A failed write costs only the copy on disk; the one in memory is returned all the same.
      log::warning(std::string("search index not kept: ") + error.what());
    }
  }
  return std::make_shared<OwnedFile>(std::move(bytes));
}

}  // namespace mirandel::api
