// Saved research sessions and search alerts: what a save keeps and how it bounds it, ids,
// limits, the file with its backup, import and the bounded copy of page values.
#include "research/research_session_store.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::read_text;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
using research::ResearchSessionStore;
namespace fs = std::filesystem;

namespace {

// Drives ResearchSessionStore against a real file in a temporary directory, comparing what save
// and save_alert return with what the getters read back and what is on disk. The fixture gives a
// test a fresh directory, a limit of 30 and a file that does not exist yet; tests that need
// another limit or one directory per case build their own store. Members are initialised in
// declaration order, so the directory must come before the path, and the path before the store
// that is given it. Sessions and alerts share one file but are separate lists, which many checks
// here rely on.
struct SessionFixture : ::testing::Test {
  TempDir dir;
  fs::path path = dir / "research_sessions.json";
  ResearchSessionStore store{30, path};
};

// Keeps the order of the list, so comparing the result checks the newest-first order as well as
// which entries are present. An id that is not a string makes get throw and fails the test.
std::vector<std::string> ids(const Json& entries) {
  std::vector<std::string> out;
  for (const Json& entry : entries) out.push_back(entry["id"].get<std::string>());
  return out;
}

// The single-line form with a blank after separators, as the store measures it.
std::string spaced(const Json& value) {
  // dump() writes no blanks, so the loop adds one after each separator: {"a":1,"b":2} has 13
  // characters and becomes {"a": 1, "b": 2} with 16.
  std::string s = value.dump();
  std::string out;
  bool in_text = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    out.push_back(c);
    // Tracks whether the position is inside a string, because commas and colons there must not
    // gain a blank. A quote after a backslash belongs to the text and leaves the state alone; the
    // test on i keeps the look back from leaving the string.
    if (c == '"' && (i == 0 || s[i - 1] != '\\')) in_text = !in_text;
    if (!in_text && (c == ',' || c == ':')) out.push_back(' ');
  }
  return out;
}

}  // namespace

// Zero is the boundary value. The constructor itself throws, so a caller never holds a store that
// could keep no entry.
TEST(ResearchSessionStoreLimit, RefusesLimitBelowOne) { EXPECT_THROW(ResearchSessionStore(0), std::invalid_argument); }

TEST_F(SessionFixture, SaveKeepsABoundedSnapshot) {
  Json payload = {{"id", "  s1  "},
                  {"title", "   "},
                  {"query", "  graph \n  neural   networks "},
                  {"ai", "answer"},
                  {"filters", {{"year_from", 2020}}},
                  {"compare", nullptr},
                  {"unknown", "dropped"}};
  // save returns the cleaned session, not the payload: the id is trimmed, runs of blanks in the
  // query shrink to one, and a title of blanks is replaced by the cleaned query.
  Json session = store.save(payload);
  std::vector<std::string> keys;
  for (const auto& item : session.items()) keys.push_back(item.key());
  // The names are compared in order, and that order is not alphabetical, so Json must keep
  // insertion order. papers and relations are present although the payload has neither, while the
  // unknown member is gone.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "query", "ai", "filters", "papers", "compare", "relations",
                                            "created_at", "updated_at"}));
  EXPECT_EQ(session["id"], "s1");
  EXPECT_EQ(session["query"], "graph neural networks");
  EXPECT_EQ(session["title"], "graph neural networks");
  EXPECT_EQ(session["filters"], payload["filters"]);
  EXPECT_EQ(session["compare"], nullptr);
  EXPECT_EQ(session["papers"], Json::array());
  // Without a created_at in the payload both stamps take the same time, so a new session can be
  // told from one saved again.
  EXPECT_EQ(session["created_at"], session["updated_at"]);
  EXPECT_EQ(store.get("s1"), session);
  // get trims its argument just as save trims the id, so both spellings find the entry. An empty
  // id gives null instead of throwing.
  EXPECT_EQ(store.get(" s1 "), session);
  EXPECT_EQ(store.get(""), nullptr);

  // Texts that are too long are cut, not refused. Plain ASCII letters are used so that size(),
  // which counts bytes, equals the number of characters.
  Json long_text = {{"query", std::string(600, 'q')}, {"title", std::string(200, 't')}};
  Json cut = store.save(long_text);
  EXPECT_EQ(cut["query"].get<std::string>().size(), 500u);
  EXPECT_EQ(cut["title"].get<std::string>().size(), 160u);
}

TEST_F(SessionFixture, PapersAreCleanedAndCapped) {
  Json papers = Json::array();
  papers.push_back("not a paper");
  papers.push_back({{"title", "First"},
                    {"match_score", 87},
                    {"secret_full_text", "dropped"},
                    {"doi", "10.1/x"},
                    {"abstract", std::string(13000, 'a')},
                    {"authors", Json::array({"A", "B"})},
                    {"matched_terms", Json::array({std::string(3000, 'x')})},
                    {"year", false}});
  papers.push_back({{"title", "Zero"}, {"match_score", 0}, {"journal", nullptr}});
  // With the text entry, "First" and "Zero" this makes 13 values. The text is dropped without
  // using up one of the eight places, so "First" is 0, "Zero" is 1, P0 is 2 and the last one kept,
  // at 7, is P5.
  for (int i = 0; i < 10; ++i) papers.push_back({{"title", "P" + std::to_string(i)}});
  Json session = store.save({{"query", "q"}, {"papers", papers}});
  ASSERT_EQ(session["papers"].size(), 8u);
  Json first = session["papers"][0];
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  // The order comes from the store, since the payload starts with title and match_score. Members
  // the store does not know disappear, and known ones that were not sent are not added.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"doi", "title", "authors", "year", "abstract", "match_score", "matched_terms"}));
  // Scalars are stored as text, so the number 87 comes back as "87".
  EXPECT_EQ(first["match_score"], "87");
  EXPECT_EQ(first["year"], "");
  EXPECT_EQ(first["abstract"].get<std::string>().size(), 12000u);
  EXPECT_EQ(first["authors"], Json::array({"A", "B"}));
  // The only term has 3000 letters and is over the bound for this member. The list is emptied
  // instead of holding a shortened term.
  EXPECT_EQ(first["matched_terms"], Json::array());
  // 0, false and null all become empty text, so a score of zero cannot be told from a missing one
  // after a save.
  EXPECT_EQ(session["papers"][1]["match_score"], "");
  EXPECT_EQ(session["papers"][1]["journal"], "");
  EXPECT_EQ(session["papers"][7]["title"], "P5");
}

TEST_F(SessionFixture, ResavingKeepsOneEntryFirstWithTheFirstCreationTime) {
  store.save({{"id", "a"}, {"query", "q"}, {"created_at", "2020-01-01T00:00:00+00:00"}});
  store.save({{"id", "b"}, {"query", "q"}});
  // Saving an existing id replaces the content and moves the entry to the front. The stored
  // creation time wins over the one in the payload, so 2020 stays although 2030 was sent.
  Json again = store.save({{"id", "a"}, {"query", "q2"}, {"created_at", "2030-01-01T00:00:00+00:00"}});
  EXPECT_EQ(again["created_at"], "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(ids(store.get_all()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store.get("a")["query"], "q2");
}

TEST(ResearchSessionStoreLimits, NewestEntriesStay) {
  TempDir dir;
  ResearchSessionStore store(3, dir / "research_sessions.json");
  for (const char* id : {"1", "2", "3", "4"}) {
    store.save({{"id", id}, {"query", "q"}});
    store.save_alert({{"id", id}, {"query", "q"}});
  }
  // Each list has its own limit of 3. After four saves into each, only id 1 has been pushed out of
  // either list.
  EXPECT_EQ(ids(store.get_all()), (std::vector<std::string>{"4", "3", "2"}));
  EXPECT_EQ(ids(store.get_alerts()), (std::vector<std::string>{"4", "3", "2"}));
}

TEST_F(SessionFixture, BlankIdsGetANewIdThatCanBeFoundAgain) {
  // Besides the plain blanks, the ideographic space U+3000 counts as blank, and 0 and false count
  // as no id.
  const Json given_ids[] = {"   ", "", "\u3000\t", nullptr, 0, false};
  for (const Json& id : given_ids) {
    SCOPED_TRACE(id.dump());
    Json payload = {{"query", "q"}};
    // Null in the table stands for a payload without an id member; it is not sent as a value.
    if (!id.is_null()) payload["id"] = id;
    Json session = store.save(payload);
    EXPECT_TRUE(is_record_id(session["id"].get<std::string>()));
    EXPECT_EQ(store.get(session["id"].get<std::string>()), session);
    Json alert = store.save_alert(payload);
    EXPECT_TRUE(is_record_id(alert["id"].get<std::string>()));
    // Deletion succeeds only if the alert was stored under the very id that was returned.
    EXPECT_TRUE(store.delete_alert(alert["id"].get<std::string>()));
  }
  // A long id cut at a blank must still match a trimmed lookup.
  Json cut = store.save({{"id", std::string(79, 'x') + " tail"}, {"query", "q"}});
  // 79 letters, a blank and "tail" make 84 characters. The cut leaves the blank at the end, and it
  // has to be trimmed again, because get trims its argument and would otherwise never match the
  // stored id.
  EXPECT_EQ(cut["id"], std::string(79, 'x'));
  EXPECT_EQ(store.get(cut["id"].get<std::string>()), cut);
}

TEST_F(SessionFixture, InvalidPayloadsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    Json payload;
    bool alert;
    std::string message;
  };
  // A value that is no object and an object without a usable query get different messages. A title
  // cannot stand in for the query, although the query does stand in for a missing title.
  const Case cases[] = {
      {"text", false, "研究会话内容无效"},
      {Json::array(), false, "研究会话内容无效"},
      {{{"query", "  \n "}}, false, "研究会话缺少检索关键词"},
      {{{"title", "t"}}, false, "研究会话缺少检索关键词"},
      {nullptr, true, "提醒内容无效"},
      {{{"query", ""}}, true, "提醒缺少检索关键词"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    try {
      // FAIL is reached only when nothing was thrown. An exception of another type is not caught
      // here and fails the test as well.
      c.alert ? store.save_alert(c.payload) : store.save(c.payload);
      FAIL() << "saved an invalid payload";
    } catch (const ValidationError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Neither building the store nor a refused save may create the file.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SessionFixture, AlertValuesAreBounded) {
  struct Case {
    Json new_count;
    int expected;
  };
  // The count is held between 0 and 999 and fractions are cut off, so 2.7 gives 2. Numbers sent as
  // text are read after trimming; an absent or empty count is 0.
  const Case counts[] = {{5000, 999}, {-3, 0}, {2.7, 2}, {"12", 12}, {" 7 ", 7}, {nullptr, 0}, {"", 0}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.new_count.dump());
    Json payload = {{"query", "q"}};
    if (!c.new_count.is_null()) payload["new_count"] = c.new_count;
    EXPECT_EQ(store.save_alert(payload)["new_count"], c.expected);
  }
  // Text that is not a number is refused, unlike empty text, which counts as 0.
  EXPECT_THROW(store.save_alert({{"query", "q"}, {"new_count", "many"}}), ValidationError);

  Json keys = Json::array({"doi:10.1/a", "   ", "", nullptr, std::string(300, 'k')});
  // Of the 605 values the blank, empty and null ones are dropped, leaving 602. The first 500 are
  // kept: the DOI, the 300 letters cut to 240, then key0 to key497.
  for (int i = 0; i < 600; ++i) keys.push_back("key" + std::to_string(i));
  Json alert = store.save_alert({{"id", "w"},
                                 {"query", "  q  "},
                                 {"seen_keys", keys},
                                 {"checked_at", std::string(100, '9')},
                                 {"created_at", "2020-01-01T00:00:00+00:00"}});
  ASSERT_EQ(alert["seen_keys"].size(), 500u);
  EXPECT_EQ(alert["seen_keys"][0], "doi:10.1/a");
  EXPECT_EQ(alert["seen_keys"][1], std::string(240, 'k'));
  EXPECT_EQ(alert["seen_keys"][2], "key0");
  EXPECT_EQ(alert["checked_at"], std::string(80, '9'));
  EXPECT_EQ(alert["query"], "q");
  // An alert's creation time is whatever the page sends, not kept from before.
  Json again = store.save_alert({{"id", "w"}, {"query", "q"}});
  EXPECT_NE(again["created_at"], "2020-01-01T00:00:00+00:00");
  // The alerts from the loop above are still in the list, so only the first place is compared.
  EXPECT_EQ(ids(store.get_alerts())[0], "w");
}

TEST(ResearchBoundedCopy, CutsValuesToTheirLimit) {
  Json flat = Json::object();
  // Grows past 50000 characters in the form without blanks, so the object is certain to exceed
  // 40000 in the longer spaced form.
  for (int i = 0; flat.dump().size() < 50000; ++i) flat["member" + std::to_string(i)] = i;
  Json kept = ResearchSessionStore::bounded_copy(flat, 40000);
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), flat.size());
  EXPECT_LE(text::length(spaced(kept)), 40000u);
  // The leading members, in order, and no room for the next one.
  size_t i = 0;
  for (const auto& item : kept.items()) {
    EXPECT_EQ(item.key(), "member" + std::to_string(i));
    ++i;
  }
  // After the loop i equals the number of members kept, so this adds exactly the next member of
  // the original. Going over the limit with it shows that the copy did not stop too early.
  Json one_more = kept;
  one_more["member" + std::to_string(i)] = static_cast<int>(i);
  EXPECT_GT(text::length(spaced(one_more)), 40000u);

  Json big_array = Json::array();
  for (int i = 0; i < 5000; ++i) big_array.push_back("item" + std::to_string(i));
  Json nested = {{"a", 1}, {"b", Json::array({std::string(100, 'x'), std::string(100, 'y')})}};
  Json texty = {{"note", std::string(50, 'z') + ", and more"}};
  struct Case {
    const char* name;
    Json value;
    size_t max;
    Json expected;
  };
  // Texts are cut by characters, so "héllo" counts as 5 although it takes 6 bytes, and numbers
  // ignore the limit. A list that is too long becomes empty instead of shorter. In the "note" case
  // 10 characters precede the text and 50 letters follow, so the limit of 64 falls just after the
  // comma inside the text, which must not pass for the end of a member. With a limit of 20 the cut
  // lies in the plain text of b, and a survives whole.
  const Case cases[] = {
      {"text", "héllo wörld", 5, "héllo"},
      {"number", 123456789, 3, 123456789},
      {"small object", {{"k", "v"}}, 100, {{"k", "v"}}},
      {"long array", big_array, 20000, Json::array()},
      {"cut inside a nested value", nested, 150, Json::object()},
      {"cut inside a text", texty, 64, Json::object()},
      {"whole members only", {{"a", 1}, {"b", std::string(20, 'b')}}, 20, {{"a", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResearchSessionStore::bounded_copy(c.value, c.max), c.expected);
  }
}

TEST_F(SessionFixture, SessionFieldsUseTheirBounds) {
  Json big_array = Json::array();
  for (int i = 0; i < 3000; ++i) big_array.push_back("answer part " + std::to_string(i));
  // The list takes about 59000 characters in the spaced form. As a direct value it becomes an
  // empty list; inside relations the cut falls within a nested value, so the whole object comes
  // back empty. The save itself still succeeds.
  Json session = store.save({{"query", "q"}, {"ai", big_array}, {"relations", {{"nodes", big_array}}}});
  EXPECT_EQ(session["ai"], Json::array());
  EXPECT_EQ(session["relations"], Json::object());
}

TEST(ResearchSessionFile, ReadsTheBackupWhenTheFileIsMissingOrDamaged) {
  const std::string good = R"({"sessions":[{"id":"from-backup","query":"q"}],"alerts":[{"id":"al"}]})";
  struct Case {
    const char* name;
    std::optional<std::string> main;
    std::optional<std::string> backup;
    std::vector<std::string> sessions;
    std::vector<std::string> alerts;
  };
  // The backup is used when the main file is absent, cannot be parsed or holds null. Other valid
  // JSON is taken as it is: 42 gives two empty lists even though a good backup lies beside it.
  // Each list is judged alone, so sessions of the wrong type do not cost the alerts, and entries
  // that are not objects are skipped.
  const Case cases[] = {
      {"missing main", std::nullopt, good, {"from-backup"}, {"al"}},
      {"main holds null", "null", good, {"from-backup"}, {"al"}},
      {"corrupt main", "{\"sessions\": [", good, {"from-backup"}, {"al"}},
      {"both damaged", "{", "[", {}, {}},
      {"bare array of sessions", R"([{"id":"old"},"skip",{"id":"older"}])", good, {"old", "older"}, {}},
      {"not an object", "42", good, {}, {}},
      {"lists of the wrong type", R"({"sessions":{"id":"x"},"alerts":[1,{"id":"a"}]})", good, {}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "research_sessions.json";
    if (c.main) write_text(path, *c.main);
    if (c.backup) write_text(fs::path(path.string() + ".bak"), *c.backup);
    ResearchSessionStore store(30, path);
    EXPECT_EQ(ids(store.get_all()), c.sessions);
    EXPECT_EQ(ids(store.get_alerts()), c.alerts);
  }
}

TEST_F(SessionFixture, WritesKeepThePreviousFileAsBackup) {
  store.save({{"id", "a"}, {"query", "q"}});
  std::string first = read_text(path);
  store.save_alert({{"id", "w"}, {"query", "q"}});
  // The second write must copy the file as the first one left it, character for character, before
  // replacing it.
  EXPECT_EQ(read_text(fs::path(path.string() + ".bak")), first);
  Json content = Json::parse(read_text(path));
  EXPECT_EQ(ids(content["sessions"]), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(content["alerts"]), std::vector<std::string>{"w"});
  EXPECT_FALSE(fs::exists(dir / "research_sessions.tmp"));

  // A directory under the temporary file's name makes the next write fail. The error must reach
  // the caller, and the entry that could not be written must not show up in the list afterwards.
  fs::create_directories(dir / "research_sessions.tmp");
  EXPECT_THROW(store.save({{"query", "lost"}}), IoError);
  EXPECT_EQ(ids(store.get_all()), std::vector<std::string>{"a"});
}

// A null file reads as the backup, so it must never become the backup either.
TEST_F(SessionFixture, NullFileNeverReplacesTheBackup) {
  const std::string backup = R"({"sessions":[{"id":"kept","query":"q"}],"alerts":[]})";
  write_text(path, "null");
  write_text(fs::path(path.string() + ".bak"), backup);
  // Blocks the write so that the state after a failed save can be seen: the backup is the only
  // good copy at this point, and copying null over it would lose "kept".
  fs::create_directories(dir / "research_sessions.tmp");
  EXPECT_THROW(store.save({{"id", "lost"}, {"query", "q"}}), IoError);
  EXPECT_EQ(read_text(fs::path(path.string() + ".bak")), backup);
  EXPECT_EQ(ids(store.get_all()), std::vector<std::string>{"kept"});

  fs::remove(dir / "research_sessions.tmp");
  // With the way clear, the save starts from the entries of the backup, so "new" is put before
  // "kept". The backup still holds its old text, since the file being replaced was null.
  store.save({{"id", "new"}, {"query", "q"}});
  EXPECT_EQ(read_text(fs::path(path.string() + ".bak")), backup);
  EXPECT_EQ(ids(store.get_all()), (std::vector<std::string>{"new", "kept"}));
}

TEST_F(SessionFixture, DeleteRemovesByTrimmedIdAndWritesOnlyOnChange) {
  store.save({{"id", "a"}, {"query", "q"}});
  store.save_alert({{"id", "w"}, {"query", "q"}});
  std::string before = read_text(path);
  EXPECT_FALSE(store.delete_session("missing"));
  // "a" is the id of a session, not of an alert; deleting from one list must not look into the
  // other.
  EXPECT_FALSE(store.delete_alert("a"));
  EXPECT_EQ(read_text(path), before);
  EXPECT_TRUE(store.delete_session(" a "));
  EXPECT_TRUE(store.delete_alert("w"));
  EXPECT_EQ(store.get_all(), Json::array());
  EXPECT_EQ(store.get_alerts(), Json::array());
}

TEST(ResearchSessionImport, ReplacesBothListsWithBoundedEntries) {
  TempDir dir;
  ResearchSessionStore store(2, dir / "research_sessions.json");
  store.save({{"id", "old"}, {"query", "q"}});
  Json huge = {{"id", "h"}, {"blob", std::string(90000, 'x')}, {"query", "q"}};
  // With a limit of 2, the text is skipped without taking a place, s1 and h are kept and s3 is
  // over the limit. Unlike save, an import accepts entries without a query. The 90000 letters of
  // blob cut h down to the members before it, so its query is lost too.
  store.replace_all({{"sessions", Json::array({{{"id", "s1"}}, "skip", huge, {{"id", "s3"}}})},
                     {"alerts", Json::array({{{"id", "a1"}}})}});
  Json sessions = store.get_all();
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["id"], "s1");
  EXPECT_EQ(sessions[1], (Json{{"id", "h"}}));
  EXPECT_EQ(ids(store.get_alerts()), std::vector<std::string>{"a1"});

  // A bare list is taken as the sessions, and the alerts are emptied, not left as they were.
  store.replace_all(Json::array({{{"id", "bare"}}}));
  EXPECT_EQ(ids(store.get_all()), std::vector<std::string>{"bare"});
  EXPECT_EQ(store.get_alerts(), Json::array());

  EXPECT_THROW(store.replace_all("nonsense"), ValidationError);
  store.clear();
  // clear leaves a file with two empty lists; it does not remove the file.
  EXPECT_EQ(Json::parse(read_text(dir / "research_sessions.json")),
            (Json{{"sessions", Json::array()}, {"alerts", Json::array()}}));
}
