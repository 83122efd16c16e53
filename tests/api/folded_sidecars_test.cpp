// The folded copies behind the global search: hits wherever they fall among the filter's
// blocks, copies that are damaged or made from another version of the sidecar are made
// again, and a copy on disk serves a later service without being made again.
#include "api/folded_sidecars.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/global_search.h"
#include "core/ids.h"
#include "support/temp_dir.h"
#include "workspace/workspace_store.h"

using namespace mirandel;
using namespace mirandel::testing;
using api::FoldedFile;
using api::FoldedQuery;
using api::FoldedSidecars;
namespace fs = std::filesystem;

namespace {

// An empty list gives an empty "sections" array rather than null, because the array is created
// before the loop; the "no sections" case depends on this.
Json extraction_of(const std::vector<std::string>& texts) {
  Json sections = Json::array();
  for (const std::string& text : texts) sections.push_back({{"location", "页"}, {"text", text}});
  return {{"status", "已提取"}, {"sections", sections}};
}

// Counts pieces, not bytes: "鱼类" is six bytes in UTF-8, so 4000 repeats make 24000 bytes and fill
// nearly three blocks.
std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The text of the section the copy's first match names, or "" for none.
std::string first_match(const std::vector<std::string>& texts, const std::string& query) {
  // The second argument is 32 bytes long in both direct uses of build; the damage test below skips
  // 8 + 32 bytes to reach the count.
  std::string bytes = FoldedFile::build(extraction_of(texts), std::string(32, 's'));
  EXPECT_TRUE(FoldedFile::well_formed(bytes));
  // Deriving gives access to bytes_, so a query can run on freshly built bytes with no file or
  // service involved. `bytes` is declared first and therefore outlives the copy.
  struct Held : FoldedFile {
    explicit Held(std::string_view view) { bytes_ = view; }
  } copy(bytes);
  std::optional<FoldedFile::Hit> hit = copy.first_match(FoldedQuery(api::fold_for_search(query)));
  // The hit's text is copied into a string of its own before `copy` and `bytes` go out of scope.
  return hit ? std::string(hit->text) : "";
}

}  // namespace

TEST(FoldedFile, FindsTheFirstSectionHoldingTheQueryAcrossBlocks) {
  // Blocks hold 8192 folded bytes; "x" fills them so the query lands where each case wants.
  const std::string straddling = repeat("x", 8190) + "NEEDLE" + repeat("x", 100);
  // 5 * 8192 + 17 puts the match 17 bytes into the sixth block, well inside it, so this case tests
  // block selection and not the boundary.
  const std::string late = repeat("x", 5 * 8192 + 17) + "Needle";
  const std::string eszetts = repeat("ß", 5000) + "Straße";  // folding doubles nothing in bytes here
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string query;
    std::string expected;
  };
  // The expected value is the section's original text, capitals and ß included, although matching
  // runs on folded text. "needles" differs from what the long texts hold only in its last letter,
  // so a partial match must not count.
  const std::vector<Case> cases = {
      {"match across a block boundary", {"alpha", straddling}, "needle", straddling},
      {"match in a late block", {late}, "NEEDLE", late},
      {"first of several sections", {"none", "one needle", "two needle"}, "needle", "one needle"},
      {"single character: no filter", {"abc", "xyz"}, "Y", "xyz"},
      {"Chinese of six characters",
       {repeat("鱼类", 4000) + "补体激活通路"},
       "补体激活通路",
       repeat("鱼类", 4000) + "补体激活通路"},
      {"folding that changes lengths", {eszetts}, "STRASSE", eszetts},
      {"absent", {straddling, late}, "needles", ""},
      {"no section spans into the next", {"nee", "dle"}, "needle", ""},
      {"no sections", {}, "needle", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_match(c.texts, c.query), c.expected);
  }
}

TEST(FoldedFile, RefusesCopiesThatAreNotWhole) {
  // 9000 bytes of "b" exceed one block of 8192, so the whole copy used as the starting point
  // covers more than one block.
  const std::string bytes = FoldedFile::build(extraction_of({"alpha", repeat("b", 9000)}), std::string(32, 's'));
  ASSERT_TRUE(FoldedFile::well_formed(bytes));
  std::string wrong_magic = bytes;
  wrong_magic[0] = 'X';
  // Changes the lowest and highest byte of the eight at offset 40. Read as a little-endian number
  // with zeros between, they give 0x7F000000000000FF, which stays positive even when signed and
  // has to be refused without trusting it as a size.
  std::string huge_count = bytes;
  huge_count[8 + 32] = '\xff';
  huge_count[8 + 32 + 7] = '\x7f';
  // One byte too few and one too many must both fail, so the length has to match exactly. The
  // 20-byte cut ends before the count at offset 40 can be read.
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() - 1), bytes + "x", wrong_magic, huge_count, std::string(), bytes.substr(0, 20)}) {
    EXPECT_FALSE(FoldedFile::well_formed(damaged));
  }
}

// `dir` comes first because the store and the index path are built from it, and members are
// destroyed in reverse order, so the folder outlasts both.
struct SidecarsTest : ::testing::Test {
  TempDir dir;
  workspace::WorkspaceStore store{dir / "workspace.json"};
  fs::path index = dir / "search-index";
  std::string id = new_id();

  std::string first(FoldedSidecars& sidecars, const std::string& query) {
    auto copy = sidecars.get(id);
    if (!copy) return "<none>";
    auto hit = copy->first_match(FoldedQuery(api::fold_for_search(query)));
    return hit ? std::string(hit->text) : "";
  }
};

TEST_F(SidecarsTest, ACopyOnDiskServesALaterServiceUntilTheSidecarChanges) {
  store.write_extraction_file(id, extraction_of({"alpha text"}));
  // Each new FoldedSidecars starts without the earlier one's memory, so it plays a later run of
  // the program over the same two folders.
  FoldedSidecars first_process(store.extraction_dir(), index);
  EXPECT_EQ(first(first_process, "ALPHA"), "alpha text");
  const fs::path copy = index / (id + ".fold");
  ASSERT_TRUE(fs::is_regular_file(copy));
  const auto made = fs::last_write_time(copy);

  FoldedSidecars second_process(store.extraction_dir(), index);
  EXPECT_EQ(first(second_process, "alpha"), "alpha text");
  EXPECT_EQ(fs::last_write_time(copy), made) << "the copy on disk was read, not made again";

  // Both texts are ten characters long, so a change in text length cannot be what reveals the new
  // version.
  store.write_extraction_file(id, extraction_of({"omega text"}));
  FoldedSidecars third_process(store.extraction_dir(), index);
  EXPECT_EQ(first(third_process, "alpha"), "");
  EXPECT_EQ(first(third_process, "omega"), "omega text");
  // This service already answered from the old text, so a copy it holds must be checked against
  // the sidecar again on each get.
  EXPECT_EQ(first(second_process, "omega"), "omega text") << "a running service sees the change too";

  fs::remove(store.extraction_dir() / (id + ".json"));
  // The test deletes only the sidecar, not the .fold file, so a leftover copy must not be served
  // on its own.
  EXPECT_EQ(first(second_process, "omega"), "<none>");
}

TEST_F(SidecarsTest, DamagedOrForeignCopiesAreMadeAgain) {
  store.write_extraction_file(id, extraction_of({"alpha text"}));
  const fs::path copy = index / (id + ".fold");
  const std::string other_id = new_id();
  store.write_extraction_file(other_id, extraction_of({"beta text"}));
  {
    // This scope makes both copies and ends before any damage is done. The second copy is the
    // foreign one used below.
    FoldedSidecars sidecars(store.extraction_dir(), index);
    sidecars.get(id);
    sidecars.get(other_id);
  }
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // The third case is a whole, well-formed copy, so the format check alone would accept it; only a
  // comparison with the sidecar it was made from can refuse it.
  const std::vector<Case> cases = {
      {"cut short", [&] { fs::resize_file(copy, fs::file_size(copy) - 3); }},
      {"empty", [&] { write_text(copy, ""); }},
      {"another sidecar's copy",
       [&] { fs::copy_file(index / (other_id + ".fold"), copy, fs::copy_options::overwrite_existing); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // A new service for each case, so no copy kept in memory can hide the damage on disk.
    FoldedSidecars sidecars(store.extraction_dir(), index);
    EXPECT_EQ(first(sidecars, "alpha"), "alpha text");
    EXPECT_EQ(first(sidecars, "beta"), "");
    // The repaired copy must also be on disk, and the next case damages that repaired file.
    EXPECT_TRUE(FoldedFile::well_formed(read_text(copy)));
  }
}

TEST_F(SidecarsTest, SidecarsWithoutTextOrWithAForeignIdHoldNothing) {
  write_text(store.extraction_dir() / (id + ".json"), "[1, 2]");
  FoldedSidecars sidecars(store.extraction_dir(), index);
  EXPECT_EQ(first(sidecars, "1"), "");
  // Joined to the extraction folder, this id would lead out of it, so it must give nothing.
  EXPECT_EQ(sidecars.get("../workspace"), nullptr);
  EXPECT_EQ(sidecars.get(new_id()), nullptr);
}

TEST_F(SidecarsTest, CopiesOfSidecarsThatAreGoneAreRemoved) {
  const std::string kept = new_id();
  store.write_extraction_file(id, extraction_of({"alpha text"}));
  store.write_extraction_file(kept, extraction_of({"beta text"}));
  FoldedSidecars sidecars(store.extraction_dir(), index);
  sidecars.get(id);
  sidecars.get(kept);
  write_text(index / "notes.txt", "not a copy");
  // Clears every sidecar and writes one back, so both copies exist but only `kept` still has its
  // source when prune runs.
  store.clear_extractions();
  store.write_extraction_file(kept, extraction_of({"beta text"}));
  sidecars.prune();
  EXPECT_FALSE(fs::exists(index / (id + ".fold")));
  EXPECT_TRUE(fs::exists(index / (kept + ".fold")));
  // prune must leave files in the index folder that are not copies.
  EXPECT_TRUE(fs::exists(index / "notes.txt"));
  EXPECT_EQ(sidecars.get(id), nullptr);
}

TEST(GlobalSearch, ASearchRemovesCopiesOfDeletedSidecars) {
  TempDir dir;
  auto store = std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json");
  const std::string id = new_id();
  store->write_extraction_file(id, extraction_of({"alpha"}));
  api::GlobalSearch search(store);
  store->create_project(Json("P"));
  search.search("alpha");
  fs::path index = dir / "search-index";
  // No project refers to this id, so a separate service makes the copy directly. `index` must be
  // the folder GlobalSearch itself uses, or the last check would fail.
  FoldedSidecars(store->extraction_dir(), index).get(id);
  ASSERT_TRUE(fs::exists(index / (id + ".fold")));
  fs::remove(store->extraction_dir() / (id + ".json"));
  // The same query as before: pruning has to happen on a later search too, not just on the first
  // one.
  search.search("alpha");
  EXPECT_FALSE(fs::exists(index / (id + ".fold")));
}
