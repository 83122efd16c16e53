// The reading lists: search history and favorites stores (cleaning, keys, limits, recovery
// from a damaged file, reading status).
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/errors.h"
#include "search/favorites_store.h"
#include "search/history_store.h"
#include "support/reading_lists.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::block_writes;
using mirandel::testing::keywords;
using mirandel::testing::paper;
using mirandel::testing::read_text;
using mirandel::testing::TempDir;
using mirandel::testing::titles;
using mirandel::testing::write_text;
using search::FavoritesStore;
using search::HistoryStore;
namespace fs = std::filesystem;

namespace {

// Exercises two JSON-backed reading lists through their public calls and through the files those
// calls leave on disk. Most tests share one temporary directory with a history file and a
// favorites file; tests that need another limit or a clean file per case build their own store.
// Some plant a file and check what reading makes of it, others change a list and compare the
// returned flag or list, get_all and the bytes of the main, .bak and .damaged files. The directory
// must be declared before the paths, and the paths before the stores, because members are
// initialised in that order and destroyed in reverse.
struct ListsFixture : ::testing::Test {
  TempDir dir;
  fs::path history_path = dir / "history.json";
  fs::path favorites_path = dir / "favorites.json";
  HistoryStore history{50, history_path};
  FavoritesStore favorites{500, favorites_path};
};

}  // namespace

TEST(ReadingListStores, RefuseLimitsBelowOne) {
  // A limit of 1 is the smallest the constructors accept, so 0 and -1 must throw before there is
  // any store to use.
  EXPECT_THROW(HistoryStore(0), std::invalid_argument);
  EXPECT_THROW(FavoritesStore(-1), std::invalid_argument);
}

// --- History ---

TEST_F(ListsFixture, HistoryAddCleansKeywordAndMovesCaseVariantToFront) {
  // Trimmed and with the inner run of blank, tab and blank collapsed, this is kept as "Deep
  // Learning". The third add matches it without regard to case, so the list has two entries
  // instead of three, and the newest spelling wins.
  history.add("  Deep \t  Learning ");
  history.add("graphs");
  Json entries = history.add("deep learning");
  EXPECT_EQ(keywords(entries), (std::vector<std::string>{"deep learning", "graphs"}));
  // regex_match has to cover the whole text, so fractions of a second or a trailing "Z" in place
  // of "+00:00" would fail here.
  EXPECT_TRUE(std::regex_match(entries[0]["searched_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  EXPECT_EQ(history.get_all(), entries);
  // Two-space indentation and non-ASCII written as is.
  history.add("深度学习");
  std::string file = read_text(history_path);
  EXPECT_NE(file.find("\n  {\n    \"keyword\": \"深度学习\""), std::string::npos);
}

TEST_F(ListsFixture, HistoryBlankKeywordWritesNothing) {
  // U+3000 is the ideographic space: blank covers Unicode blanks as well as ASCII ones. The call
  // returns the current list and does not throw.
  EXPECT_EQ(history.add(" \u3000 "), Json::array());
  EXPECT_FALSE(fs::exists(history_path));
}

TEST(HistoryStoreLimits, KeepsTheNewestEntries) {
  TempDir dir;
  HistoryStore store(3, dir / "history.json");
  // New entries go to the front and the cut is made at the back, so with a limit of 3 adding "d"
  // pushes out "a".
  for (const char* k : {"a", "b", "c", "d"}) store.add(k);
  EXPECT_EQ(keywords(store.get_all()), (std::vector<std::string>{"d", "c", "b"}));

  // Reading also stops at the limit.
  Json many = Json::array();
  // These eight entries bypass add, so only the reading side can cut them. It keeps the first
  // three in file order.
  for (int i = 0; i < 8; ++i) many.push_back({{"keyword", "k" + std::to_string(i)}, {"searched_at", "t"}});
  write_text(dir / "history.json", many.dump());
  EXPECT_EQ(keywords(store.get_all()), (std::vector<std::string>{"k0", "k1", "k2"}));
}

TEST_F(ListsFixture, HistoryReadingSkipsEntriesThatDoNotCount) {
  // An entry counts when its keyword is a text that is not blank and its searched_at is a text;
  // "t" will do, as the time is not parsed. An entry that fails is skipped alone, without the file
  // being treated as damaged.
  write_text(history_path, R"([
    {"keyword": "  kept  ", "searched_at": "2026-01-01T00:00:00+00:00", "extra": 1},
    {"keyword": "   ", "searched_at": "t"},
    {"keyword": "no time"},
    {"keyword": "bad time", "searched_at": 5},
    {"keyword": 7, "searched_at": "t"},
    "text",
    {"keyword": "last", "searched_at": "t"}
  ])");
  Json entries = history.get_all();
  EXPECT_EQ(keywords(entries), (std::vector<std::string>{"kept", "last"}));
  // Comparing the whole object also shows that the unknown "extra" field is dropped, not merely
  // that the keyword is trimmed.
  EXPECT_EQ(entries[0], (Json{{"keyword", "kept"}, {"searched_at", "2026-01-01T00:00:00+00:00"}}));
}

TEST(ReadingListRecovery, DamagedFileReadsAsBackupButMissingFileReadsEmpty) {
  const std::string good_history = R"([{"keyword":"from backup","searched_at":"t"}])";
  const std::string good_favorites = R"([{"title":"from backup"}])";
  // A file set to nullopt is not written at all. "GOOD" is replaced by a valid list for the store
  // in question, because history and favorites entries have different fields.
  struct Case {
    const char* name;
    std::optional<std::string> main;
    std::optional<std::string> backup;
    bool expect_backup;
  };
  // The backup is used when the main file exists but cannot be decoded, either as JSON or as UTF-8
  // (the bytes 0xff and 0xfe never occur in UTF-8). A missing file, or valid JSON that is not an
  // array, reads as an empty list even with a good backup beside it.
  const Case cases[] = {
      {"corrupt main", "{broken", "GOOD", true},          {"invalid UTF-8", "[\"\xff\xfe\"]", "GOOD", true},
      {"missing main", std::nullopt, "GOOD", false},      {"object, not array", R"({"keyword":"x"})", "GOOD", false},
      {"both damaged", "{broken", "[also broken", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto place = [&](const fs::path& path, const std::string& good) {
      if (c.main) write_text(path, *c.main);
      if (c.backup) write_text(fs::path(path.string() + ".bak"), *c.backup == "GOOD" ? good : *c.backup);
    };
    place(dir / "history.json", good_history);
    place(dir / "favorites.json", good_favorites);
    HistoryStore history(50, dir / "history.json");
    FavoritesStore favorites(500, dir / "favorites.json");
    EXPECT_EQ(keywords(history.get_all()),
              c.expect_backup ? std::vector<std::string>{"from backup"} : std::vector<std::string>{});
    EXPECT_EQ(titles(favorites.get_all()),
              c.expect_backup ? std::vector<std::string>{"from backup"} : std::vector<std::string>{});
  }
}

// The backup may be the last good copy: a damaged file is set aside instead of replacing it.
TEST_F(ListsFixture, NextWriteKeepsTheGoodBackupAndSetsTheDamagedFileAside) {
  const std::string backup = R"([{"keyword":"old","searched_at":"t"}])";
  write_text(history_path, "{broken");
  write_text(dir / "history.json.bak", backup);
  // The add builds on what reading yields, here the backup's "old", so the new main file holds
  // "new" and "old". Rotating the broken main file into .bak as usual would have destroyed that
  // source.
  history.add("new");
  EXPECT_EQ(read_text(dir / "history.json.bak"), backup);
  EXPECT_EQ(read_text(dir / "history.json.damaged"), "{broken");
  EXPECT_EQ(keywords(history.get_all()), (std::vector<std::string>{"new", "old"}));
  // A finished write must not leave its temporary file behind.
  EXPECT_FALSE(fs::exists(dir / "history.tmp"));
}

TEST_F(ListsFixture, FailedWriteOverADamagedFileStillReadsTheBackup) {
  const std::string history_backup = R"([{"keyword":"old","searched_at":"t"}])";
  const std::string favorites_backup = R"([{"title":"Old"}])";
  write_text(history_path, "{broken");
  write_text(favorites_path, "[\"\xff\"]");
  write_text(dir / "history.json.bak", history_backup);
  write_text(dir / "favorites.json.bak", favorites_backup);
  block_writes(history_path);
  block_writes(favorites_path);
  EXPECT_THROW(history.add("lost"), IoError);
  EXPECT_THROW(favorites.add(paper("Lost")), IoError);
  EXPECT_EQ(read_text(dir / "history.json.bak"), history_backup);
  EXPECT_EQ(read_text(dir / "favorites.json.bak"), favorites_backup);
  // The failed write must leave the main file in place and damaged. Had it been moved aside
  // already, the list would now read as empty, since a missing main file does not fall back to the
  // backup.
  EXPECT_EQ(keywords(history.get_all()), std::vector<std::string>{"old"});
  EXPECT_EQ(titles(favorites.get_all()), std::vector<std::string>{"Old"});
}

TEST_F(ListsFixture, WriteFailureKeepsThePreviousFile) {
  history.add("kept");
  favorites.add(paper("Kept"));
  // The snapshots are raw file text, so a partial or merely reformatted write shows up as well as
  // a changed list.
  std::string history_before = read_text(history_path);
  std::string favorites_before = read_text(favorites_path);
  block_writes(history_path);
  block_writes(favorites_path);
  EXPECT_THROW(history.add("lost"), IoError);
  EXPECT_THROW(history.clear(), IoError);
  EXPECT_THROW(favorites.add(paper("Lost")), IoError);
  EXPECT_EQ(read_text(history_path), history_before);
  EXPECT_EQ(read_text(favorites_path), favorites_before);
}

TEST_F(ListsFixture, ConcurrentChangesAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop changes it while the threads run; the
    // stores are shared by reference, which is the point of the test.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        history.add(name);
        favorites.add(paper(name));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 8 distinct names make 32 entries, below both limits (50 and 500). A smaller
  // count therefore means that one read-change-write overwrote another, not that the limit cut the
  // list.
  EXPECT_EQ(history.get_all().size(), 32u);
  EXPECT_EQ(favorites.get_all().size(), 32u);
}

// --- Favorites ---

TEST_F(ListsFixture, FavoriteEntryKeepsOnlyCleanedFieldsInOrder) {
  Json p = paper("  Graph \n Networks ", " https://doi.org/10.1/x ");
  p["year"] = 2024;  // not a text
  p["match_score"] = 87;
  p["reading_status"] = "read";
  p["reading_progress"] = "55";
  auto [added, entries] = favorites.add(p);
  ASSERT_TRUE(added);
  Json entry = entries[0];
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  // match_score is gone and saved_at is added at the end. The order is not alphabetical, so the
  // check also relies on Json keeping the order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "authors", "journal", "year", "abstract", "detail_url", "doi",
                                            "source", "reading_status", "reading_progress", "saved_at"}));
  EXPECT_EQ(entry["title"], "Graph Networks");
  EXPECT_EQ(entry["detail_url"], "https://doi.org/10.1/x");
  // A value of the wrong type becomes an empty text; the number is not converted to "2024".
  EXPECT_EQ(entry["year"], "");
  EXPECT_EQ(entry["reading_status"], "read");
  EXPECT_EQ(entry["reading_progress"], "55");
  EXPECT_FALSE(entry["saved_at"].get<std::string>().empty());
}

TEST_F(ListsFixture, FavoriteKeyDecidesWhichRecordsAreOnePaper) {
  struct Case {
    const char* name;
    Json stored;
    Json probe;
    bool same;
  };
  // Title and source differ from the stored record, so a match can come from the link alone.
  Json by_link_b = paper("Other title", "https://doi.org/10.1/x");
  by_link_b["source"] = "OpenAlex";
  Json meta_a = paper("Deep Learning");
  Json meta_b = paper("  deep   LEARNING ");
  meta_b["journal"] = " journal ";
  Json other_year = paper("Deep Learning");
  other_year["year"] = "2023";
  // With a link the link is the key; without one the title, year and similar fields are compared
  // after cleaning. A record with a link and one without never share a key, even under the same
  // title.
  const Case cases[] = {
      {"same link, other provider", paper("Title", "https://doi.org/10.1/x"), by_link_b, true},
      {"no link, title up to case and blanks", meta_a, meta_b, true},
      {"no link, other year", meta_a, other_year, false},
      {"link against no link", paper("Deep Learning", "https://doi.org/10.1/y"), meta_a, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    FavoritesStore store(500, case_dir / "favorites.json");
    store.add(c.stored);
    // contains has to be asked before add, because add stores the probe when it counts as another
    // paper and contains would then be true in either case.
    EXPECT_EQ(store.contains(c.probe), c.same);
    EXPECT_EQ(store.add(c.probe).first, !c.same);
  }
}

TEST_F(ListsFixture, TitleWithBlankRunsCanBeRemovedAgain) {
  // Stored under its collapsed title; the record as the page holds it must still match.
  Json p = paper("Attention   is  all you\tneed");
  ASSERT_TRUE(favorites.add(p).first);
  EXPECT_TRUE(favorites.contains(p));
  auto [removed, entries] = favorites.remove(p);
  EXPECT_TRUE(removed);
  EXPECT_EQ(entries, Json::array());
}

TEST_F(ListsFixture, PaperWithoutLinkOrTitleCannotBeAFavorite) {
  Json p = paper("   ");
  try {
    favorites.add(p);
    // FAIL returns from the test and does not throw, so it cannot land in the handler below.
    FAIL() << "added a paper without link and title";
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "无法收藏缺少题名的论文");
  }
  // A record that yields no key is an error for add, but a plain "no" for contains and remove.
  EXPECT_FALSE(favorites.contains(p));
  EXPECT_FALSE(favorites.remove(p).first);
  EXPECT_FALSE(fs::exists(favorites_path));
}

TEST(FavoritesStoreLimits, OldestFavoriteFallsOff) {
  TempDir dir;
  FavoritesStore store(3, dir / "favorites.json");
  for (const char* t : {"one", "two", "three", "four"}) store.add(paper(t));
  EXPECT_EQ(titles(store.get_all()), (std::vector<std::string>{"four", "three", "two"}));
}

TEST_F(ListsFixture, SetReadingStatusValidatesStatusAndProgress) {
  // The progress is a Json value because it may arrive as number, text, null or boolean. Null
  // leaves the stored progress alone, and a blank status leaves the stored status alone.
  struct Case {
    std::string status;
    Json progress;
    bool updated;
    std::string expect_status;
    std::string expect_progress;
  };
  // Status and progress are judged separately, and one valid half is enough for an update:
  // "finished" is refused while 150 is still clamped to 100, and "read" is taken while "forty" is
  // ignored. The number 40.9 is cut to 40, yet the text "4.5" is refused. The twenty-digit text is
  // larger than a 64-bit integer can hold and must still clamp to 100.
  const Case cases[] = {
      {"finished", 150, true, "reading", "100"},
      {"deep", nullptr, true, "deep", "10"},
      {"bogus", nullptr, false, "reading", "10"},
      {"", "40", true, "reading", "40"},
      {"", " 40 ", true, "reading", "40"},
      {"", 40.9, true, "reading", "40"},
      {"", -5, true, "reading", "0"},
      {"", "forty", false, "reading", "10"},
      {"", "4.5", false, "reading", "10"},
      {"", true, false, "reading", "10"},
      {"read", "forty", true, "read", "10"},
      {"", "99999999999999999999", true, "reading", "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.progress.dump());
    TempDir case_dir;
    FavoritesStore store(500, case_dir / "favorites.json");
    Json p = paper("Paper", "https://doi.org/10.1/p");
    p["reading_status"] = "reading";
    p["reading_progress"] = 10;
    store.add(p);
    // A refused change must not rewrite the file, not even with equal content and a new saved_at.
    std::string before = read_text(case_dir / "favorites.json");
    auto [updated, entries] = store.set_reading_status(p, c.status, c.progress);
    EXPECT_EQ(updated, c.updated);
    EXPECT_EQ(entries[0]["reading_status"], c.expect_status);
    EXPECT_EQ(entries[0]["reading_progress"], c.expect_progress);
    if (!c.updated) {
      EXPECT_EQ(read_text(case_dir / "favorites.json"), before);
    }
  }
  EXPECT_FALSE(favorites.set_reading_status(paper("Not saved"), "read", 10).first);
}

TEST_F(ListsFixture, FavoritesReadingNormalisesAndDropsDuplicates) {
  // The second entry has the link of the first once its blanks are trimmed, so the earlier one
  // wins. An unknown status and a saved_at that is not a text become empty, "250" is clamped to
  // "100", and the number 30 is turned into the text "30".
  write_text(favorites_path, R"([
    {"title": "A", "detail_url": "https://doi.org/10.1/a", "reading_status": "finished",
     "reading_progress": "250", "saved_at": 12, "score": 99},
    {"title": "A again", "detail_url": " https://doi.org/10.1/a "},
    {"journal": "no title or link"},
    {"title": "B", "reading_status": "deep", "reading_progress": 30, "saved_at": "2026-01-01T00:00:00+00:00"}
  ])");
  Json entries = favorites.get_all();
  EXPECT_EQ(titles(entries), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(entries[0]["reading_status"], "");
  EXPECT_EQ(entries[0]["reading_progress"], "100");
  EXPECT_EQ(entries[0]["saved_at"], "");
  EXPECT_FALSE(entries[0].contains("score"));
  EXPECT_EQ(entries[1]["reading_status"], "deep");
  EXPECT_EQ(entries[1]["reading_progress"], "30");
  EXPECT_EQ(entries[1]["saved_at"], "2026-01-01T00:00:00+00:00");
}
