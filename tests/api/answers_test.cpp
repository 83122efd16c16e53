// The envelope rules: the answer of a workspace change and the public form of the workspace.
#include "api/answers.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/plain_answer.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

// Checks how changes and reads of the workspace are shaped into answers for the page. Two tests
// run the envelope over a store on a temporary file, so that what goes out can be compared with
// what is kept. The last test needs no store and holds the directly written text against the value
// form. The store must be declared before the envelope, which is built from it.
struct EnvelopeFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json");
  api::WorkspaceEnvelope envelope{store};
};

}  // namespace

TEST_F(EnvelopeFixture, WorkspaceChangeShapesSuccessAndExpectedErrors) {
  Json ok = mirandel::testing::plain(envelope.change([&] { return store->create_project(Json("P")); }, "done"));
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["message"], "done");
  EXPECT_EQ(ok["projects"][0]["name"], "P");

  struct Case {
    std::function<Json()> operation;
    std::string message;
  };
  // Both error kinds pass their own sentence on, and an empty one is replaced by the general
  // sentence, so the page has something to show.
  const Case cases[] = {
      {[]() -> Json { throw ValidationError("坏输入"); }, "坏输入"},
      {[]() -> Json { throw ValidationError(""); }, "本地数据保存失败"},
      {[]() -> Json { throw IoError(""); }, "本地数据保存失败"},
      {[]() -> Json { throw IoError("磁盘已满"); }, "磁盘已满"},
  };
  for (const auto& c : cases) {
    // The whole object is compared: a failed change carries no projects.
    Json answer = envelope.change(c.operation, "done");
    EXPECT_EQ(answer, Json({{"ok", false}, {"message", c.message}}));
  }
  // Other kinds are not the wrapper's business.
  EXPECT_THROW(envelope.change([]() -> Json { throw std::logic_error("bug"); }, "done"), std::logic_error);
}

TEST_F(EnvelopeFixture, PublicFormStripsExtractionsAndQuotesWithoutTouchingTheStore) {
  // "证" takes three bytes in UTF-8, so the quote has 200 characters in 600 bytes. The preview
  // keeps 180 characters, which is 540 bytes; a cut at 180 bytes would leave only 60.
  std::string long_quote;
  for (int i = 0; i < 200; ++i) long_quote += "证";
  // The lists hold a stray string and a number on purpose. Entries that are not objects are
  // dropped, so three pieces of evidence become two.
  Json doc = Json::parse(R"([{"id":"p","name":"P","courses":[{"id":"c","files":[
      {"id":"f","name":"a.pdf","extraction":{"sections":[]}}]}],
      "research_tasks":[{"id":"t"}, "junk"],
      "evidence":[{"id":"e","quote":"Q"},{"id":"e2"}, 3]}])");
  doc[0]["evidence"][0]["quote"] = long_quote;
  write_text(dir / "workspace.json", dump_pretty(doc));

  Json pub = mirandel::testing::plain(envelope.public_projects());
  const Json& project = pub[0];
  EXPECT_FALSE(project["courses"][0]["files"][0].contains("extraction"));
  EXPECT_EQ(project["courses"][0]["files"][0]["name"], "a.pdf");
  EXPECT_EQ(project["research_tasks"], Json::parse(R"([{"id":"t"}])"));
  ASSERT_EQ(project["evidence"].size(), 2u);
  EXPECT_FALSE(project["evidence"][0].contains("quote"));
  EXPECT_EQ(project["evidence"][0]["quote_preview"], long_quote.substr(0, 180 * 3));
  // Evidence without a quote still gets the preview key, with an empty text.
  EXPECT_EQ(project["evidence"][1]["quote_preview"], "");

  // Reading the store again shows that the stripping worked on a copy.
  Json stored = store->get_all();
  EXPECT_TRUE(stored[0]["courses"][0]["files"][0].contains("extraction"));
  EXPECT_EQ(stored[0]["evidence"][0]["quote"], long_quote);
}

// The public form is written straight from the document; the page must receive the very
// bytes the value form gives.
TEST(PublicProjectsText, IsByteForByteTheValueFormWritten) {
  // These are the shapes where the two forms could part: a root or an inner list of the wrong
  // type, stray entries, an old quote_preview beside a quote, and text that needs escaping.
  const char* documents[] = {
      R"([])",
      R"("not a list")",
      R"([3, "junk", null, {"id": "p", "name": "只有名称"}])",
      R"([{"id":"p","courses":[{"id":"c","files":[{"id":"f","extraction":{"sections":[]},"name":"a"},
          "junk", {"id":"g"}]}, {"id":"c2"}, {"id":"c3","files":"not a list"}, 7]}])",
      R"([{"id":"p","research_tasks":[{"id":"t"}, "junk", 4],"evidence":[{"id":"e","quote":"引文"},
          {"id":"e2","quote_preview":"old","quote":"new"}, 3, {"id":"e3"}],"courses":[]}])",
      R"([{"id":"p","evidence":"not a list","research_tasks":null,"courses":{"not":"a list"}}])",
      R"([{"name":"转义 \"引号\" \\ 与 \u0001 控制符","courses":[{"files":[{"extraction":1}]}]}])",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    Json doc = Json::parse(text);
    // Comparing text and not parsed values also catches a difference in key order, spacing or
    // escaping.
    EXPECT_EQ(api::public_projects_text(doc), dump_compact(api::public_projects(doc)));
  }
}
