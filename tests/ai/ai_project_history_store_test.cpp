// The project run history: what a stored run keeps, the size bounds of its values, the order
// and limit of the list, and reading past a damaged file to its backup.
#include "ai/ai_project_history_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace mirandel::ai {
namespace {

using testing::TempDir;

// std::string(n, c) repeats only a single char, and a character such as 研 takes three bytes in
// UTF-8, so whole pieces are appended. The count is in pieces, not bytes.
std::string repeated(const std::string& piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A payload with a value of the expected kind in each field, so a test can overwrite the one field
// it is about and leave the rest.
Json run(const std::string& id) {
  return {{"id", id},
          {"title", "Run " + id},
          {"brief", {{"project_name", "P"}}},
          {"blueprint", {{"title", "B"}}},
          {"statement", {{"statement", "S"}}},
          {"summary", {{"paper_count", 1}}},
          {"papers", Json::array({{{"title", "T"}}})},
          {"access_queue", Json::array()}};
}

// Members initialise in declaration order: file needs dir, and store needs file, so keep this
// order. Destruction runs in reverse, removing the store before its folder. googletest builds a
// new fixture for each test, so no history carries over.
struct HistoryTest : ::testing::Test {
  TempDir dir;
  std::filesystem::path file = dir / "ai_project_history.json";
  AIProjectHistoryStore store{file};

  // Goes through get_all on each call, so a test that rewrites or removes the file in between sees
  // the effect at once.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const Json& entry : store.get_all()) out.push_back(entry["id"].get<std::string>());
    return out;
  }
};

TEST_F(HistoryTest, NewestRunComesFirstAndTheThirtyFirstPushesTheOldestOut) {
  // With a limit of 30, saving r1 to r31 drops r1 and leaves r31 first and r2 last.
  for (int i = 1; i <= 31; ++i) store.save(run("r" + std::to_string(i)));
  std::vector<std::string> stored = ids();
  ASSERT_EQ(stored.size(), 30u);
  EXPECT_EQ(stored.front(), "r31");
  EXPECT_EQ(stored.back(), "r2");
  // Reads the file directly: the cut has to be on disk, not just in what get_all returns.
  EXPECT_EQ(read_json_file(file)->size(), 30u);
}

TEST_F(HistoryTest, SavingAnExistingIdReplacesItAndMovesItToTheFront) {
  // These saves leave c, b, a. The padded id " a " below is trimmed before matching, so it
  // replaces a rather than adding a fourth run, giving a, c, b.
  for (const char* id : {"a", "b", "c"}) store.save(run(id));
  Json again = run(" a ");
  again["title"] = "再次执行";
  Json saved = store.save(again);
  EXPECT_EQ(saved["id"], "a");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(store.get_all()[0]["title"], "再次执行");
}

TEST_F(HistoryTest, AStoredRunKeepsItsFieldsInShape) {
  Json saved = store.save({{"title", "  两个\n 词 "},
                           {"brief", "not an object"},
                           {"papers", {{"k", "v"}}},
                           {"created_at", "2025-01-02T03:04:05+00:00"}});
  EXPECT_EQ(saved["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(saved["title"], "两个 词");
  EXPECT_EQ(saved["brief"], Json::object());
  // An object where a list belongs counts as an empty list.
  EXPECT_EQ(saved["papers"], Json::array());
  EXPECT_EQ(saved["created_at"], "2025-01-02T03:04:05+00:00");
  // With no updated_at in the payload, the given created_at serves for both.
  EXPECT_EQ(saved["updated_at"], "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(store.get_all()[0], saved);

  // A null title stands for the cut case, where 200 letters must come back as 160.
  struct TitleCase {
    Json payload;
    const char* title;
  };
  // The cases walk the fallback order: title, blueprint title, the brief's project name, then a
  // fixed default. A blank title counts as missing.
  const std::vector<TitleCase> titles = {
      {{{"blueprint", {{"title", " 草案 "}}}, {"brief", {{"project_name", "需求"}}}}, "草案"},
      {{{"title", " "}, {"brief", {{"project_name", "需求"}}}}, "需求"},
      {Json::object(), "AI 学习项目"},
      {{{"title", std::string(200, 't')}}, nullptr},
  };
  for (const TitleCase& c : titles) {
    Json entry = AIProjectHistoryStore::normalize_entry(c.payload);
    EXPECT_EQ(entry["title"], c.title ? c.title : std::string(160, 't'));
  }
  EXPECT_EQ(
      text::length(AIProjectHistoryStore::normalize_entry({{"id", std::string(100, 'i')}})["id"].get<std::string>()),
      80u);
}

TEST_F(HistoryTest, ValuesTooLargeAreStoredAsAPreview) {
  // {"p":"…"} is the text plus 8 characters; Chinese counts one character each, unescaped.
  Json fits = {{"p", repeated("研", 12000 - 8)}};
  // One character over: 11993 + 8 = 12001.
  Json over = {{"p", repeated("研", 12000 - 7)}};
  EXPECT_EQ(AIProjectHistoryStore::bounded(fits, 12000), fits);
  Json preview = AIProjectHistoryStore::bounded(over, 12000);
  EXPECT_EQ(preview["truncated"], true);
  // The preview's text stops 40 characters short of the bound, here 12000 - 40.
  EXPECT_EQ(text::length(preview["preview"].get<std::string>()), 11960u);
  // rfind with position 0 matches only at the start, so this is a prefix test: the preview begins
  // with the value's compact JSON text.
  EXPECT_EQ(preview["preview"].get<std::string>().rfind("{\"p\":\"研研", 0), 0u);

  Json big = run("big");
  // Many short texts: the preview is full of quotes, which escaping lengthens when it is
  // measured again.
  big["blueprint"] = {{"courses", Json::array()}};
  // Each entry takes four characters plus a comma, so the blueprint comes to about 100000
  // characters.
  for (int i = 0; i < 20000; ++i) big["blueprint"]["courses"].push_back("ab");
  Json saved = store.save(big);
  EXPECT_EQ(saved["blueprint"]["truncated"], true);
  EXPECT_EQ(text::length(saved["blueprint"]["preview"].get<std::string>()), 79960u);
  // Read and written again, the preview stays the same and is not cut once more.
  store.save(run("next"));
  // Saving "next" moved this run to index 1. About two in five preview characters are quotes, so
  // escaped again its 79960 characters would measure roughly 112000; a stored preview therefore
  // has to be recognised, not measured afresh.
  EXPECT_EQ(store.get_all()[1]["blueprint"], saved["blueprint"]);
}

TEST_F(HistoryTest, OnlyTheFirstThirtyPapersAreKept) {
  Json papers = Json::array();
  for (int i = 0; i < 40; ++i) papers.push_back({{"title", "P" + std::to_string(i)}});
  Json small = run("small");
  small["papers"] = papers;
  Json saved = store.save(small);
  ASSERT_EQ(saved["papers"].size(), 30u);
  EXPECT_EQ(saved["papers"][29]["title"], "P29");

  Json large = run("large");
  // Thirty abstracts of 2000 characters exceed 60000, so cutting the count to thirty is not enough
  // and the size bound applies as well.
  for (Json& paper : papers) paper["abstract"] = std::string(2000, 'a');
  large["papers"] = papers;
  Json stored = store.save(large);
  EXPECT_EQ(stored["papers"]["truncated"], true);
  EXPECT_EQ(text::length(stored["papers"]["preview"].get<std::string>()), 39960u);
  // The preview of the first thirty, not of all forty.
  EXPECT_NE(stored["papers"]["preview"].get<std::string>().find("\"P0\""), std::string::npos);
  // The preview is an object in a list field, yet reading must keep it, unlike the ordinary object
  // that becomes an empty list.
  EXPECT_EQ(store.get_all()[0]["papers"], stored["papers"]);
}

TEST_F(HistoryTest, ADamagedFileReadsAsItsBackup) {
  store.save(run("kept"));
  store.save(run("newer"));  // the first list is now the backup
  testing::write_text(file, "{ not json");
  EXPECT_EQ(ids(), (std::vector<std::string>{"kept"}));

  // A missing file reads as its backup too.
  std::filesystem::remove(file);
  EXPECT_EQ(ids(), (std::vector<std::string>{"kept"}));

  // A file that parses but holds no list is an empty history; the backup is not consulted.
  testing::write_text(file, "{\"id\": \"x\"}");
  EXPECT_TRUE(store.get_all().empty());
}

TEST_F(HistoryTest, RemovingAndClearing) {
  for (const char* id : {"a", "b"}) store.save(run(id));
  const std::string before = testing::read_text(file);
  const std::string backup_before = testing::read_text(backup_path_of(file));
  // An unknown id must not cause a write: even rewriting the same list would roll the backup and
  // lose the older one.
  EXPECT_FALSE(store.remove("unknown"));
  EXPECT_EQ(testing::read_text(file), before);
  EXPECT_EQ(testing::read_text(backup_path_of(file)), backup_before);

  EXPECT_TRUE(store.remove("  a "));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b"}));
  store.clear();
  EXPECT_TRUE(store.get_all().empty());
  // Clearing writes an empty list instead of deleting the file, since a missing file would read as
  // its backup and bring runs back.
  EXPECT_EQ(read_json_file(file), Json::array());
}

TEST_F(HistoryTest, ReplacingKeepsTheFirstObjectsUpToTheLimit) {
  AIProjectHistoryStore small(dir / "small.json", 2);
  // The string is skipped before the limit of 2 is counted, so runs 1 and 2 both fit. The given
  // order is kept, whereas successive saves would reverse it.
  small.replace_all(Json::array({"skip", run("1"), run("2"), run("3")}));
  std::vector<std::string> kept;
  for (const Json& entry : small.get_all()) kept.push_back(entry["id"].get<std::string>());
  EXPECT_EQ(kept, (std::vector<std::string>{"1", "2"}));
  small.replace_all(Json{{"not", "a list"}});
  EXPECT_TRUE(small.get_all().empty());
}

TEST(HistoryStore, RefusesBadInput) {
  TempDir dir;
  EXPECT_THROW(AIProjectHistoryStore(dir / "h.json", 0), std::invalid_argument);
  AIProjectHistoryStore store(dir / "h.json");
  try {
    store.save(Json::array());
    ADD_FAILURE() << "saved a list";
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "项目历史内容无效");
  }
  // Neither constructing the store nor the refused save may create the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "h.json"));
}

}  // namespace
}  // namespace mirandel::ai
