// Flashcards: the five-box review schedule, review tokens, AI drafts and local generation.
#include <time.h>

#include <memory>

#include "core/ids.h"
#include "core/text.h"
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

// Sets the C library's time zone for the life of the object.
class ScopedZone {
 public:
  // Changing TZ alone is not enough: localtime_r need not read it again, so tzset() must follow.
  explicit ScopedZone(const std::string& zone) : env_(std::make_unique<ScopedEnv>("TZ", zone)) { ::tzset(); }
  // Members are destroyed only after this body has run. Without the explicit reset, tzset() would
  // still see the zone that is about to go.
  ~ScopedZone() {
    env_.reset();
    ::tzset();
  }

 private:
  // Held by pointer so that the destructor can end it early.
  std::unique_ptr<ScopedEnv> env_;
};

// The calendar date `hours` east of UTC, `days` from now.
std::string date_at_offset(int hours, int days = 0) {
  // Shifts the UTC time and formats it as UTC, so the result does not depend on the process's
  // zone. At 12:00 UTC on January 1, 14 hours east gives 02:00 on January 2. Negative days go
  // back.
  time_t t = ::time(nullptr) + static_cast<time_t>(hours) * 3600 + static_cast<time_t>(days) * 86400;
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  // Ten characters and the terminator fit.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Counts copies of the string, not bytes, so it also repeats characters that take several bytes in
// UTF-8.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Runs card operations through the store and reads the card back from the course. The helpers fill
// in the project and course ids, and set_card() plants stored states that the store's calls would
// not produce.
struct FlashcardsTest : CourseFixture {
  // Makes the local calendar the UTC one, so that date_at_offset(0) is the store's "today" on a
  // machine in another zone too.
  ScopedZone zone{"UTC0"};

  // The default question can be added only once per course, since a repeated front is refused.
  // Tests that need several cards pass new_id() as the front.
  std::string add_card(const std::string& front = "什么是熵？", const std::string& back = "混乱程度") {
    return store.add_flashcard(project_id, course_id, Json(front), Json(back));
  }
  // Gives null for an unknown id. The list is copied first so that the loop runs over an object
  // that stays alive.
  Json card(const std::string& id) {
    Json list = course()["flashcards"];
    for (const Json& c : list)
      if (c["id"] == id) return c;
    return nullptr;
  }
  // Edits the stored card directly, past the store's checks. An id that matches no card changes
  // nothing and reports nothing.
  void set_card(const std::string& id, const std::function<void(Json&)>& change) {
    edit_course([&](Json& c, Json&) {
      for (Json& item : c["flashcards"])
        if (item["id"] == id) change(item);
    });
  }
  // Returns the card as stored after the review. An empty token stands for a submission without
  // one; an error from the store passes through before the card is read.
  Json review(const std::string& id, bool remembered, const std::string& token = "") {
    store.review_flashcard(project_id, course_id, id, remembered, Json(token));
    return card(id);
  }
  void add_note(const std::string& title, const std::string& body) {
    store.add_note(project_id, course_id, Json(title), Json(body));
  }
  Json generate(const std::string& source = "notes", int limit = WorkspaceStore::DEFAULT_GENERATE_LIMIT) {
    return store.generate_flashcards(project_id, course_id, Json(source), limit);
  }
  // The `at` value is the same in each entry, so a test that depends on different days depends on
  // `date` alone.
  static Json entry(const std::string& date, bool remembered) {
    return Json{{"date", date}, {"remembered", remembered}, {"at", "2025-01-01T00:00:00+00:00"}};
  }
};

}  // namespace

TEST_F(FlashcardsTest, NewCardStartsInBoxOneDueToday) {
  // Runs of blanks inside the text shrink to one and the ends are trimmed, unlike folder names,
  // which keep their inner spaces.
  Json c = card(add_card("  什么是  熵？ ", "  混乱程度 "));
  EXPECT_EQ(c["front"], "什么是 熵？");
  EXPECT_EQ(c["back"], "混乱程度");
  EXPECT_EQ(c["status"], "learning");
  EXPECT_EQ(c["box"], 1);
  EXPECT_EQ(c["due_date"], date_at_offset(0));
  EXPECT_EQ(c["review_history"], Json::array());
  EXPECT_EQ(c["created_at"], c["updated_at"]);
}

TEST_F(FlashcardsTest, AddFlashcardErrors) {
  add_card("What is X?");
  struct Case {
    std::string project, front, back, message;
  };
  // The unknown project in the first three cases shows the order: front and back are checked
  // before the project is looked up. The last case matches "What is X?" once trimmed and compared
  // without regard to case.
  const Case cases[] = {
      {"nope", "  ", "b", "请输入卡片正面（问题）"},
      {"nope", std::string(81, 'q'), "b", "名称不能超过 80 个字符"},
      {"nope", "q", " \n", "请输入卡片背面（答案）"},
      {"nope", "q", "b", "找不到该项目，请刷新后重试"},
      {project_id, " what is x? ", "b", "已存在相同的卡片问题"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_of([&] { store.add_flashcard(c.project, course_id, Json(c.front), Json(c.back)); }), c.message);
  }
}

TEST_F(FlashcardsTest, ReviewFollowsTheFiveBoxSchedule) {
  struct Case {
    Json box;  // as stored; null means the field is missing
    bool remembered;
    int box_after, due_in_days;
    std::string status;
  };
  // A remembered card moves up one box, to 5 at most, and is due after the new box's interval: 3,
  // 7, 14 or 30 days for boxes 2 to 5. A forgotten card drops one box, to 1 at least, and is due
  // today. Odd stored values are brought into range first: "3" counts as 3, 2.7 as 2, and -3,
  // empty text or no box as 1.
  const Case cases[] = {
      {nullptr, true, 2, 3, "mastered"}, {2, true, 3, 7, "mastered"},   {3, true, 4, 14, "mastered"},
      {4, true, 5, 30, "mastered"},      {5, true, 5, 30, "mastered"},  {1, false, 1, 0, "learning"},
      {2, false, 1, 0, "learning"},      {5, false, 4, 0, "learning"},  {"3", true, 4, 14, "mastered"},
      {"", true, 2, 3, "mastered"},      {2.7, true, 3, 7, "mastered"}, {"abc", false, 1, 0, "learning"},
      {9, true, 5, 30, "mastered"},      {-3, true, 2, 3, "mastered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.dump() + (c.remembered ? " remembered" : " forgotten"));
    std::string id = add_card(new_id());
    set_card(id, [&](Json& card) {
      if (c.box.is_null())
        card.erase("box");
      else
        card["box"] = c.box;
    });
    Json after = review(id, c.remembered);
    EXPECT_EQ(after["box"], c.box_after);
    EXPECT_EQ(after["due_date"], date_at_offset(0, c.due_in_days));
    // With a single review in the history no card can be consolidated, not even in box 5.
    EXPECT_EQ(after["status"], c.status);
    EXPECT_EQ(after["review_count"], 1);
    ASSERT_EQ(after["review_history"].size(), 1u);
    EXPECT_EQ(after["review_history"][0]["date"], date_at_offset(0));
    EXPECT_EQ(after["review_history"][0]["remembered"], c.remembered);
    EXPECT_EQ(after["last_reviewed_at"], after["review_history"][0]["at"]);
  }
}

TEST_F(FlashcardsTest, DueDatesFollowTheLocalCalendar) {
  // Twenty-six hours apart, these two zones never share a calendar date.
  struct Case {
    std::string zone;
    int hours_east;
  };
  // In a POSIX zone string the sign is reversed: "XYZ-14" lies 14 hours east of UTC. A store that
  // used the UTC date would fail in at least one of the two, because they never share a date.
  for (const Case& c : {Case{"XYZ-14", 14}, Case{"XYZ+12", -12}}) {
    SCOPED_TRACE(c.zone);
    ScopedZone zone(c.zone);
    // Read before the review and again after it, so a change of date in between skips the
    // comparison instead of failing it.
    std::string today = date_at_offset(c.hours_east);
    std::string id = add_card(new_id());
    Json after = review(id, true);
    if (today != date_at_offset(c.hours_east)) continue;  // the date turned while we ran
    EXPECT_EQ(card(id)["review_history"][0]["date"], today);
    EXPECT_EQ(after["due_date"], date_at_offset(c.hours_east, 3));
  }
}

TEST_F(FlashcardsTest, ARepeatedReviewTokenCountsOnce) {
  std::string id = add_card();
  review(id, true, "review-1");
  std::string stored = read_text(data / "workspace.json");
  // Tokens are trimmed before they are compared, so this repeats the first review. The card stays
  // in box 2 with a count of 1.
  Json after = review(id, true, " review-1 ");
  EXPECT_EQ(read_text(data / "workspace.json"), stored);  // nothing written
  EXPECT_EQ(after["box"], 2);
  EXPECT_EQ(after["review_count"], 1);
  EXPECT_EQ(after["last_review_token"], "review-1");

  // A long token is cut to 160 characters, and a repeat of the long form still matches.
  std::string long_token = repeat("令", 200);
  // The stored token has 160 characters and the submitted one 200, so the new token must be cut
  // before it is compared, or the repeat would count as a third review.
  review(id, false, long_token);
  after = review(id, false, long_token);
  EXPECT_EQ(after["review_count"], 2);
  EXPECT_EQ(after["last_review_token"], repeat("令", 160));

  // Without a token every submission counts.
  review(id, true);
  after = review(id, true);
  EXPECT_EQ(after["review_count"], 4);
  EXPECT_EQ(after["review_history"].size(), 4u);
}

TEST_F(FlashcardsTest, ConsolidationNeedsThreeDaysAndThreeRememberedReviews) {
  std::string today = date_at_offset(0), d1 = date_at_offset(0, -1), d2 = date_at_offset(0, -2),
              d3 = date_at_offset(0, -3);
  struct Case {
    std::string name;
    int box;
    Json history;
    bool remembered;
    std::string status;
  };
  // The review made in the loop is the third one. In the first case the dates are two days ago,
  // yesterday and today, all remembered, and box 3 becomes 4, so the card is consolidated. The
  // same history with box 2 reaches only box 3 and stays mastered. An older success does not make
  // up for a forgotten review among the last three.
  const Case cases[] = {
      {"three days, reaches box 4", 3, Json::array({entry(d2, true), entry(d1, true)}), true, "consolidated"},
      {"three reviews on one day", 3, Json::array({entry(today, true), entry(today, true)}), true, "mastered"},
      {"a forgotten review among the last three", 3, Json::array({entry(d3, true), entry(d2, true), entry(d1, false)}),
       true, "mastered"},
      {"only box 3", 2, Json::array({entry(d2, true), entry(d1, true)}), true, "mastered"},
      {"entries that are not objects are ignored", 3, Json::array({entry(d2, true), "junk", entry(d1, true)}), true,
       "consolidated"},
      {"forgotten", 5, Json::array({entry(d3, true), entry(d2, true), entry(d1, true)}), false, "learning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = add_card(new_id());
    set_card(id, [&](Json& card) {
      card["box"] = c.box;
      card["review_history"] = c.history;
    });
    EXPECT_EQ(review(id, c.remembered)["status"], c.status);
  }
}

TEST_F(FlashcardsTest, HistoryKeepsTheLastSixtyReviews) {
  std::string id = add_card();
  Json seeded = Json::array();
  // Sixty entries fill the history exactly, so the next review must push out the oldest: the old
  // entry 1 moves to the front and the new one lands at index 59.
  for (int i = 0; i < 60; ++i) seeded.push_back(entry("2024-01-" + std::to_string(10 + i % 20), i % 2 == 0));
  seeded[0]["at"] = "first";
  set_card(id, [&](Json& card) { card["review_history"] = seeded; });
  Json after = review(id, true);
  ASSERT_EQ(after["review_history"].size(), 60u);
  EXPECT_EQ(after["review_history"][0], seeded[1]);
  EXPECT_EQ(after["review_history"][59]["date"], date_at_offset(0));

  // A history that is not a list is treated as empty, so the review succeeds and leaves one entry.
  set_card(id, [&](Json& card) { card["review_history"] = "damaged"; });
  EXPECT_EQ(review(id, true)["review_history"].size(), 1u);
}

TEST_F(FlashcardsTest, ReviewAndDeleteOfAMissingCard) {
  EXPECT_EQ(error_of([&] { review("nope", true); }), "找不到该卡片，请刷新后重试");
  std::string id = add_card();
  store.delete_flashcard(project_id, course_id, id);
  EXPECT_TRUE(course()["flashcards"].empty());
  EXPECT_EQ(error_of([&] { store.delete_flashcard(project_id, course_id, id); }), "找不到该卡片，请刷新后重试");
}

TEST_F(FlashcardsTest, DraftsAreCleanedDeduplicatedAndCapped) {
  // A single object in place of a list is refused before the project is looked up, which is why
  // the unknown project does not show in the message.
  EXPECT_EQ(error_of([&] { store.add_flashcard_drafts("nope", course_id, Json{{"front", "x"}}); }), "卡片草稿格式无效");
  add_card("Existing Question");

  Json drafts = Json::array();
  drafts.push_back({{"front", "  existing   question "}, {"back", "skipped: known in other case"}});
  drafts.push_back({{"front", "  Spaced \n  front "}, {"back", repeat("b", 1500)}, {"source", Json::object()}});
  drafts.push_back({{"front", "SPACED FRONT"}, {"back", "skipped: repeats a draft"}});
  drafts.push_back({{"front", "no back"}, {"back", "  "}});
  drafts.push_back("not an object");
  // Exercises the limits and the cleaning of the source: the front is cut to 240 characters and
  // the excerpt to 800, the number 7 becomes the text "7", and the blank type and the unknown key
  // are dropped.
  drafts.push_back(
      {{"front", repeat("f", 300)},
       {"back", "b"},
       {"source", {{"id", 7}, {"type", "  "}, {"title", "讲义"}, {"excerpt", repeat("e", 900)}, {"other", "x"}}}});
  // A source with nothing but blank fields is stored as an empty object, whereas the empty object
  // given in the second draft is stored as null.
  drafts.push_back({{"front", "blank source"}, {"back", "b"}, {"source", {{"title", " "}}}});
  for (int i = 0; i < 20; ++i) drafts.push_back({{"front", "extra " + std::to_string(i)}, {"back", "b"}});

  // Only the first 20 drafts are looked at: 3 qualify above, then 13 of the extras.
  EXPECT_EQ(store.add_flashcard_drafts(project_id, course_id, drafts), 16);
  Json cards = course()["flashcards"];
  ASSERT_EQ(cards.size(), 17u);
  EXPECT_EQ(cards[1]["front"], "Spaced front");
  EXPECT_EQ(cards[1]["back"], repeat("b", 1200));
  EXPECT_TRUE(cards[1]["source"].is_null());
  EXPECT_EQ(cards[1]["status"], "learning");
  EXPECT_EQ(cards[2]["front"], repeat("f", 240));
  EXPECT_EQ(cards[2]["source"], (Json{{"id", "7"}, {"title", "讲义"}, {"excerpt", repeat("e", 800)}}));
  EXPECT_EQ(cards[3]["source"], Json::object());
  // Seven drafts come before the extras, so the limit of 20 reaches extra 0 to extra 12. Skipped
  // drafts use up places too.
  EXPECT_EQ(cards.back()["front"], "extra 12");

  std::string stored = read_text(data / "workspace.json");
  // The same first 20 drafts are looked at again and none qualifies. The later extras are still
  // not reached, and nothing is saved.
  EXPECT_EQ(store.add_flashcard_drafts(project_id, course_id, drafts), 0);
  EXPECT_EQ(read_text(data / "workspace.json"), stored);
}

TEST_F(FlashcardsTest, GenerationTurnsParagraphsIntoCards) {
  std::string first = "光合作用是植物利用光能把二氧化碳和水合成有机物的过程。它主要发生在叶绿体中，并释放氧气。";
  // A line holding only blanks separates paragraphs just as an empty one does, while a single line
  // break inside a paragraph becomes a space. The middle paragraph of 23 characters yields no
  // card.
  add_note("植物", first + "\n\n" + repeat("短", 23) + "\n \t \n" + repeat("长", 24) + "\nsame paragraph? Next.");
  Json added = generate();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["front"], "光合作用是植物利用光能把二氧化碳和水合成有机物的过程。");
  EXPECT_EQ(added[0]["back"], first);
  EXPECT_EQ(added[0]["source_note"], "笔记：植物");
  EXPECT_EQ(added[0]["status"], "learning");
  EXPECT_EQ(added[0]["box"], 1);
  EXPECT_EQ(added[0]["due_date"], date_at_offset(0));
  EXPECT_EQ(added[1]["front"], repeat("长", 24) + " same paragraph?");
  EXPECT_EQ(added[1]["back"], repeat("长", 24) + " same paragraph? Next.");
  EXPECT_EQ(course()["flashcards"], added);

  // The same material again gives nothing new and writes nothing.
  std::string stored = read_text(data / "workspace.json");
  EXPECT_TRUE(generate().empty());
  EXPECT_EQ(read_text(data / "workspace.json"), stored);
}

TEST_F(FlashcardsTest, GeneratedQuestions) {
  struct Case {
    std::string name, paragraph, front;
  };
  // The front is the first sentence, or the first 60 characters and "…" when there is no sentence
  // mark or the sentence is too long. With 58 characters and two commas, the cut at 60 ends in the
  // commas, which are dropped, leaving 58. An empty front in the table means that no card is
  // expected.
  const Case cases[] = {
      {"first sentence, ASCII mark", "Why is the sky blue? Because of Rayleigh scattering of light.",
       "Why is the sky blue?"},
      {"semicolon ends a sentence", "第一部分讲的是定义；第二部分讲的是例子和应用场景。", "第一部分讲的是定义；"},
      {"no mark, long", repeat("字", 130), repeat("字", 60) + "…"},
      {"trailing commas are dropped", repeat("字", 58) + "，," + repeat("字", 130), repeat("字", 58) + "…"},
      {"first sentence too long", repeat("句", 121) + "。后面的话。", repeat("句", 60) + "…"},
      // A question that is the whole answer makes no card.
      {"no mark, short", repeat("词", 30), ""},
      {"one sentence", "光合作用在叶绿体中进行，需要光、水和二氧化碳。", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_note("n", c.paragraph);
    Json added = generate();
    ASSERT_EQ(added.size(), c.front.empty() ? 0u : 1u);
    if (!c.front.empty()) {
      EXPECT_EQ(added[0]["front"], c.front);
      EXPECT_EQ(added[0]["back"], text::cut(c.paragraph, 1000));
    }
    // Removes the note so that the next round sees only its own paragraph. The cards stay, so the
    // fronts in the table must differ from one another.
    store.delete_note(project_id, course_id, course()["notes"][0]["id"]);
  }
}

TEST_F(FlashcardsTest, GenerationFromMarkdownNotesTakesThePlainText) {
  struct Case {
    std::string name, markdown, front, back;
  };
  // Lines of a paragraph are joined with spaces, so a heading that did not stand alone would end
  // up in the question. Marks go only where they act as Markdown: the star in "2*3", the
  // underscore in "load_data" and escaped stars remain. A link leaves its text, and table cells
  // are joined row after row. In the last case the task item is a single sentence and makes no
  // card of its own.
  const Case cases[] = {
      {"heading stands alone, emphasis and code marks go",
       "## 光合作用的场所与产物概述（第一节）\n**光合作用**发生在`叶绿体`中。它*释放*氧气，产物是 __葡萄糖__。",
       "光合作用发生在叶绿体中。", "光合作用发生在叶绿体中。它释放氧气，产物是 葡萄糖。"},
      {"list and quote marks go, numbers and snake_case stay",
       "> - 第一步：调用 load_data 读取 2*3 个文件。\n> 2. 第二步：[查看文档](https://example.org/a) 里的说明。",
       "第一步：调用 load_data 读取 2*3 个文件。",
       "第一步：调用 load_data 读取 2*3 个文件。 第二步：查看文档 里的说明。"},
      {"table rows keep their cells, the rule goes",
       "| 概念 | 含义 |\n|:---|---:|\n| 进程 | 运行中的程序。 |\n| 线程 | 进程内的执行流。 |",
       "概念 含义 进程 运行中的程序。", "概念 含义 进程 运行中的程序。 线程 进程内的执行流。"},
      {"escaped marks stay, fences and rules go",
       "```\n价格写作 \\*10\\* 元，表示十元整；这里的星号不是强调。\n```\n\n---\n\n* [x] "
       "已完成的任务也只留下文字本身。",
       "价格写作 *10* 元，表示十元整；", "价格写作 *10* 元，表示十元整；这里的星号不是强调。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_note("n", c.markdown);
    Json added = generate();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["front"], c.front);
    EXPECT_EQ(added[0]["back"], c.back);
    store.delete_note(project_id, course_id, course()["notes"][0]["id"]);
    store.delete_flashcard(project_id, course_id, added[0]["id"]);
  }
}

TEST_F(FlashcardsTest, GenerationLimit) {
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += "这是第 " + std::to_string(i) + " 个足够长的段落，用来测试一次生成多少张卡片。答案在此。\n\n";
  add_note("多段", body);
  struct Case {
    int limit;
    size_t cards;
  };
  // The cases run in this order on one course and use up its paragraphs: 1, 30 and 1 make 32,
  // which leaves 8 for the limit of 100. Zero gives 30 cards, and a negative limit still gives
  // one.
  const Case cases[] = {{1, 1}, {0, 30}, {-5, 1}, {100, 8}};  // 40 usable paragraphs in all
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(generate("notes", c.limit).size(), c.cards);
  }
  EXPECT_EQ(course()["flashcards"].size(), 40u);
}

TEST_F(FlashcardsTest, GenerationSkipsKnownFrontsIgnoringCase) {
  add_card("What makes sugar?");
  // The first sentence becomes the front and differs from the existing card only in case.
  add_note("n", "WHAT MAKES SUGAR? Photosynthesis, in the chloroplasts of plant cells.");
  EXPECT_TRUE(generate().empty());
}

TEST_F(FlashcardsTest, GenerationFromFilesAndPapers) {
  std::string paragraph = "文件里的段落足够长，可以生成一张学习卡片来复习。再补一句。";
  // Builds two usable sections with a non-object between them. The tag keeps the fronts of
  // different files apart; equal ones would be dropped as duplicates.
  auto extraction = [&](const std::string& tag) {
    return Json{{"sections", Json::array({Json{{"location", "p1"}, {"text", tag + paragraph}}, "junk",
                                          Json{{"location", "p2"}, {"text", tag + "第二节" + paragraph}}})}};
  };
  std::string legacy_id = new_id(), sidecar_id = new_id(), bare_id = new_id();
  // One file carries its extraction in the record, one has only a sidecar and one has neither. The
  // first two give two cards each, the third none.
  edit_course([&](Json& c, Json& p) {
    c["files"].push_back({{"id", legacy_id}, {"name", "旧.pdf"}, {"extraction", extraction("旧")}});
    c["files"].push_back({{"id", sidecar_id}, {"name", ""}});
    c["files"].push_back({{"id", bare_id}, {"name", "none.pdf"}});
    p["papers"].push_back(
        {{"id", new_id()}, {"title", "论文甲"}, {"abstract", "摘要" + paragraph}, {"course_id", course_id}});
    // Belongs to another course, so it adds no card to the two expected from the papers.
    p["papers"].push_back(
        {{"id", new_id()}, {"title", "别的课程"}, {"abstract", "其他" + paragraph}, {"course_id", new_id()}});
    p["papers"].push_back(
        {{"id", new_id()}, {"title", " "}, {"abstract", "无题" + paragraph}, {"course_id", course_id}});
  });
  store.write_extraction_file(legacy_id, extraction("侧"));  // the embedded extraction wins
  store.write_extraction_file(sidecar_id, extraction("新"));

  Json files = generate("files");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0]["back"], "旧" + paragraph);
  EXPECT_EQ(files[0]["source_note"], "文件：旧.pdf");
  EXPECT_EQ(files[1]["back"], "旧第二节" + paragraph);
  EXPECT_EQ(files[2]["back"], "新" + paragraph);
  EXPECT_EQ(files[2]["source_note"], "文件：未命名文件");

  Json papers = generate("papers");
  ASSERT_EQ(papers.size(), 2u);
  EXPECT_EQ(papers[0]["source_note"], "论文：论文甲");
  EXPECT_EQ(papers[1]["source_note"], "论文：未命名论文");
}

TEST_F(FlashcardsTest, GenerationErrorsAndSourceKeys) {
  EXPECT_EQ(error_of([&] { store.generate_flashcards(project_id, "nope"); }), "找不到该课程，请刷新后重试");
  struct Case {
    Json given;
    std::string key;
  };
  // The key is trimmed and lowered. Unknown, empty and null values fall back to the notes.
  const Case cases[] = {
      {" Files ", "files"}, {"PAPERS", "papers"}, {"bogus", "notes"}, {"", "notes"}, {nullptr, "notes"}};
  for (const auto& c : cases) EXPECT_EQ(WorkspaceStore::flashcard_source_key(c.given), c.key) << c.given.dump();

  edit_course([&](Json& c, Json&) {
    // Five equal sentences, so the first one as the question differs from the whole answer and a
    // card is made. The empty title is replaced by a general one in the source note.
    c["notes"].push_back({{"id", new_id()}, {"title", ""}, {"body", repeat("无题笔记的内容。", 5)}});
  });
  EXPECT_EQ(generate()[0]["source_note"], "笔记：课程笔记");
}
