// The AI learning aids against a fake AI service on loopback: what each draft call sends and
// answers (and that it writes nothing), what the confirmations write, and saving the map
// image through the save dialog.
#include "api/learning_aids_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "fakes/fake_ai_service.h"
#include "support/dialog_window.h"
#include "support/temp_dir.h"

namespace mirandel::api {
namespace {

using testing::FakeAiService;
using testing::TempDir;
namespace fs = std::filesystem;

// Each path constant is used twice in a test: once to script the fake service's answer, and again
// to look up the body that was sent there.
constexpr const char* CARDS_PATH = "/api/v1/chat/flashcards";
constexpr const char* CLASSIFY_PATH = "/api/v1/knowledge/classify";
constexpr const char* MAP_PATH = "/api/v1/knowledge/detailed-map";

// Standard Base64 with padding, for building data URLs.
std::string base64(const std::string& bytes) {
  // The position in this string is the digit's value, 0 to 63, so the order of the characters must
  // not change.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The bound is written as an addition because the size is unsigned: size() - 2 would wrap to a
  // huge number for inputs of zero or one byte. On leaving the loop, zero, one or two bytes remain
  // from i on.
  for (; i + 2 < bytes.size(); i += 3) {
    // char may be signed, so without the casts a byte such as 0x89 would widen to a negative int
    // and its sign bits would overwrite the neighbouring bytes.
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    // Takes the 24 bits six at a time from the top. The bytes 89 50 4E give the values 34, 21, 1
    // and 14, which are "iVBO".
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  // One byte left over: its 8 bits fill one digit and the top two bits of a second. "x" (0x78)
  // gives 30 and 0, so "eA" plus two padding signs.
  if (i + 1 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over: 16 bits need three digits, the last one ending in two zero bits, and
    // one padding sign completes the group of four.
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += alphabet[(n >> shift) & 63];
    out += "=";
  }
  return out;
}

// A PNG signature followed by bytes a text round trip would damage.
const std::string IMAGE_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\xff\x10 end", 7);
// Has to stay below IMAGE_BYTES, since globals of one source file are initialised in the order
// they are written. The 15 bytes encode to 20 digits without padding.
const std::string IMAGE_URL = std::string(MIND_MAP_IMAGE_PREFIX) + base64(IMAGE_BYTES);

// Public: the case tables below prepare the course through it.
class LearningAidsTest : public ::testing::Test {
 public:
  // Runs after the members below are built. Every test starts with one project holding one empty
  // course, which is why the helpers can read index 0.
  void SetUp() override {
    project_id = store->create_project("项目");
    course_id = store->create_course(project_id, "机器学习");
    slot->attach(window);
  }

  std::string add_note(const std::string& title, const std::string& body) {
    return store->add_note(project_id, course_id, title, body);
  }
  // A paper of the course; answers its id.
  std::string add_paper(const std::string& title, const std::string& abstract) {
    store->add_paper(project_id, course_id, Json{{"title", title}, {"abstract", abstract}});
    // Papers are listed on the project, not inside the course. The last entry is taken as the one
    // just added, so nothing else may add a paper in between.
    return store->get_all()[0]["papers"].back()["id"];
  }
  // A course file whose stored extraction has these sections; answers its id.
  std::string add_file_with_sections(const std::string& name, const Json& sections) {
    // The sections that count come from save_file_extraction below, not from the file's content,
    // so a single "x" will do even under a .pdf name.
    fs::path source = dir / "originals" / name;
    fs::create_directories(source.parent_path());
    testing::write_text(source, "x");
    store->add_files(project_id, course_id, {source.string()});
    std::string id = store->get_all()[0]["courses"][0]["files"].back()["id"];
    store->save_file_extraction(project_id, course_id, id, Json{{"sections", sections}});
    return id;
  }
  // Reads the store afresh on each call, so a check made through it sees what was really written
  // and not just what an answer claims. Call it after the action under test.
  Json course() { return store->get_all()[0]["courses"][0]; }

  // The members are built in the order written and destroyed in reverse. The folder comes first
  // because the store and the environment variable take their paths from it, and it outlives
  // everything that uses it.
  TempDir dir;
  // Set before the store and the service are constructed, so whatever looks up this variable from
  // then on is given the temporary folder.
  testing::ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
  std::shared_ptr<WorkspaceEnvelope> envelope = std::make_shared<WorkspaceEnvelope>(store);
  std::shared_ptr<WindowSlot> slot = std::make_shared<WindowSlot>();
  std::shared_ptr<testing::DialogWindow> window = std::make_shared<testing::DialogWindow>();
  // Has to stand above aids, whose initialiser asks it for its base URL.
  FakeAiService service;
  // Counts the runs of the callback handed to aids, so the tests can tell how often a draft call
  // waited.
  int waits = 0;
  // The envelope and the course material share the one store, so what a test adds through the
  // store is what the draft calls collect and what the confirmations write to.
  LearningAidsService aids{envelope, slot,
                           std::make_shared<ai::CourseMaterial>(store, std::make_shared<ai::ChatAttachments>()),
                           std::make_shared<ai::BackendClient>(service.base_url(), 10.0), [this] { ++waits; }};
  std::string project_id, course_id;
};

// --- Flashcard drafts ---------------------------------------------------------------------

TEST_F(LearningAidsTest, CardDraftsSendTheCourseMaterialAndCarryTheSourceTheyName) {
  add_note("RNN 笔记", "循环神经网络处理序列。");
  // The four entries cover the ways a card can name its source: the id that was sent, an id that
  // was not sent (S9), no id at all, and an entry that is not even an object.
  service.answer_data(CARDS_PATH,
                      {{"cards", Json::array({{{"front", "RNN 是什么"}, {"back", "循环网络"}, {"source_id", "S1"}},
                                              {{"front", "无来源"}, {"back", "b"}, {"source_id", "S9"}},
                                              {{"front", "未注明"}, {"back", "b"}},
                                              "不是卡片"})}});
  // A null count and an empty scope ask for the defaults, seen below as 10 cards and the scope
  // "course".
  Json answer = aids.generate_ai_flashcard_drafts(project_id, course_id, nullptr, "");
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["message"], "学习卡片草稿已生成，确认后才会保存");

  Json sent = service.last_body(CARDS_PATH);
  EXPECT_EQ(sent["course_name"], "机器学习");
  EXPECT_EQ(sent["count"], 10);
  ASSERT_EQ(sent["sources"].size(), 1u);
  EXPECT_EQ(sent["sources"][0]["id"], "S1");
  EXPECT_EQ(sent["sources"][0]["type"], "note");
  EXPECT_EQ(sent["sources"][0]["text"], "循环神经网络处理序列。");
  // The id differs from run to run, so only its shape is checked here, 32 lowercase hex digits. It
  // is kept to compare with the answer further down.
  const std::string request_id = sent["request_id"];
  EXPECT_EQ(request_id.size(), 32u);
  EXPECT_EQ(request_id.find_first_not_of("0123456789abcdef"), std::string::npos);

  const Json& data = answer["data"];
  // The scripted card carried nothing but "S1". Type, title, location and excerpt are filled in
  // from the material that was sent, not taken from the service.
  Json expected_source = {{"id", "S1"},
                          {"type", "note"},
                          {"title", "RNN 笔记"},
                          {"location", "课程笔记"},
                          {"excerpt", "循环神经网络处理序列。"}};
  EXPECT_EQ(data["cards"][0]["source"], expected_source);
  // A card whose source id is unknown or missing stays in the draft, just without a source. The
  // entry that is no object is passed on unchanged, so the positions still match the service's
  // list.
  EXPECT_FALSE(data["cards"][1].contains("source"));
  EXPECT_FALSE(data["cards"][2].contains("source"));
  EXPECT_EQ(data["cards"][3], "不是卡片");
  EXPECT_EQ(data["context_stats"]["notes"], 1);
  EXPECT_EQ(data["context_stats"]["scope"], "course");
  // Without one of the service's own, the request id made here names the run.
  EXPECT_EQ(data["request_id"], request_id);
  EXPECT_EQ(waits, 1);
  // A draft is only shown: the deck stays empty until it is confirmed.
  EXPECT_TRUE(course()["flashcards"].empty());
}

// An id made here stands in only when the key is absent. A null or a number from the service
// counts as given and comes back unchanged.
TEST_F(LearningAidsTest, CardDraftsKeepTheServicesRequestIdWhateverItIs) {
  add_note("笔记", "内容");
  for (const Json& given : {Json("svc-7"), Json(nullptr), Json(3)}) {
    // A value for cards that is no list at all becomes an empty list and the call still succeeds,
    // unlike a bad entry inside a list, which is kept.
    service.answer_data(CARDS_PATH, {{"cards", "不是列表"}, {"request_id", given}});
    Json answer = aids.generate_ai_flashcard_drafts(project_id, course_id, 4, "course");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["data"]["request_id"], given);
    EXPECT_EQ(answer["data"]["cards"], Json::array());
    EXPECT_EQ(service.last_body(CARDS_PATH)["count"], 4);
  }
}

// The rows below fill this by position, so a new or moved field means changing every row.
struct CardDraftRefusal {
  const char* name;
  // Runs inside the test body, after SetUp, so the project and the course already exist.
  std::function<void(LearningAidsTest&)> prepare;
  bool known_course;
  const char* scope;
  Json count;
  const char* message;
  // Tells a refusal decided locally from one that passes on the service's own failure.
  bool asks_service;
};

// Deriving from the fixture as well gives each row a fresh store, service and window.
class CardDraftRefusals : public LearningAidsTest, public ::testing::WithParamInterface<CardDraftRefusal> {};

TEST_P(CardDraftRefusals, AnswerTheirMessage) {
  const CardDraftRefusal& c = GetParam();
  c.prepare(*this);
  Json answer = aids.generate_ai_flashcard_drafts(project_id, c.known_course ? course_id : "gone", c.count, c.scope);
  // Compares the whole answer, so a refusal that also carried data or any other key would fail.
  EXPECT_EQ(answer, (Json{{"ok", false}, {"message", c.message}}));
  // Health checks are left out of the count, so the comparison speaks only of real draft requests.
  EXPECT_EQ(service.requests_beyond_health() > 0, c.asks_service);
}

// One note with text is enough material for the course scope, so a refusal in a row that uses this
// comes from the row's other values.
void with_note(LearningAidsTest& t) { t.store->add_note(t.project_id, t.course_id, "笔记", "梯度下降。"); }

// The closing lambda turns the name field into the test name, so names must be unique and made of
// plain letters and digits, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Drafts, CardDraftRefusals,
                         ::testing::Values(CardDraftRefusal{"MissingCourse", with_note, false, "course", nullptr,
                                                            "找不到该课程，请刷新后重试", false},
                                           CardDraftRefusal{"NoMaterial", [](LearningAidsTest&) {}, true, "course",
                                                            nullptr, "没有可用于生成卡片的课程资料", false},
                                           // No source ids are sent along, so the chosen material is always nothing.
                                           CardDraftRefusal{"SelectedScope", with_note, true, "selected", nullptr,
                                                            "没有可用于生成卡片的课程资料", false},
                                           CardDraftRefusal{"AttachmentsScope", with_note, true, "attachments", nullptr,
                                                            "没有可用于生成卡片的课程资料", false},
                                           CardDraftRefusal{"CountNotANumber", with_note, true, "course", "许多",
                                                            "卡片草稿生成失败", false},
                                           CardDraftRefusal{"ServiceFails",
                                                            [](LearningAidsTest& t) {
                                                              // Without this note the call would stop at the
                                                              // refusal for missing material and never reach the
                                                              // scripted failure.
                                                              with_note(t);
                                                              t.service.answer_failure(CARDS_PATH, "模型暂不可用");
                                                            },
                                                            true, "course", 5, "模型暂不可用", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LearningAidsTest, ConfirmedDraftsAreSavedWithTheirSources) {
  // Already in the deck at index 0, so that the second draft below repeats an existing front.
  store->add_flashcard(project_id, course_id, "已有问题", "旧答案");
  // Of the four drafts the second repeats a front in the deck and the third has a blank back. Both
  // are skipped without failing the call, so 2 are added and the deck holds 1 + 2 = 3 cards.
  Json cards = Json::array(
      {{{"front", "  梯度\n下降 "}, {"back", "沿负梯度方向"}, {"source", {{"id", "S1"}, {"title", "讲义"}}}},
       {{"front", "已有问题"}, {"back", "重复的正面"}},
       {{"front", "空答案"}, {"back", " "}},
       {{"front", "学习率"}, {"back", "步长"}}});
  Json answer = aids.save_flashcard_drafts(project_id, course_id, cards);
  materialise_raw_json(answer);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["added"], 2);
  EXPECT_EQ(answer["message"], "已保存 2 张学习卡片");
  Json deck = answer["projects"][0]["courses"][0]["flashcards"];
  ASSERT_EQ(deck.size(), 3u);
  // The front is trimmed and its line break becomes a single space.
  EXPECT_EQ(deck[1]["front"], "梯度 下降");
  EXPECT_EQ(deck[1]["source"], (Json{{"id", "S1"}, {"title", "讲义"}}));
  EXPECT_EQ(deck[2]["front"], "学习率");
  // The deck in the answer and the deck read back from the store have to agree.
  EXPECT_EQ(course()["flashcards"], deck);

  EXPECT_EQ(aids.save_flashcard_drafts(project_id, course_id, Json::object()),
            (Json{{"ok", false}, {"message", "卡片草稿格式无效"}}));
  EXPECT_EQ(aids.save_flashcard_drafts(project_id, "gone", Json::array())["ok"], false);
}

// --- Classification and the detailed map --------------------------------------------------

TEST_F(LearningAidsTest, ClassificationSendsTheCourseMaterialAndPassesTheDraftOn) {
  // Each section of a file becomes a source of its own, so this one file accounts for two of the
  // four expected below.
  add_file_with_sections("讲义.pdf", Json::array({{{"location", "第 1 页"}, {"text", "  "}},
                                                  {{"location", "第 2 页"}, {"text", "反向传播"}}}));
  std::string paper = add_paper("Attention", "Transformers use attention.");
  add_note("要点", "损失函数");
  Json data = {{"categories", Json::array({{{"title", "基础"}, {"items", Json::array()}}})}};
  // The third argument is the meta object, which the answer carries beside the data unchanged.
  service.answer_data(CLASSIFY_PATH, data, {{"provider", "本地模型"}});

  Json answer = aids.classify_course_knowledge(project_id, course_id, "");
  EXPECT_EQ(answer, (Json{{"ok", true},
                          {"data", data},
                          {"meta", {{"provider", "本地模型"}}},
                          {"message", "知识分类草案已生成，确认前不会写入导图"}}));
  Json sent = service.last_body(CLASSIFY_PATH);
  EXPECT_EQ(sent["course_name"], "机器学习");
  std::vector<std::string> kinds;
  for (const Json& source : sent["sources"]) kinds.push_back(source["source_type"]);
  // The blank section goes too: classification does not require text.
  EXPECT_EQ(kinds, (std::vector<std::string>{"file", "file", "paper", "note"}));

  // A paper id narrows the material to that paper alone, while the empty id above took in the
  // whole course. Only the body sent matters here, so the answer is dropped.
  aids.classify_course_knowledge(project_id, course_id, paper);
  Json one = service.last_body(CLASSIFY_PATH)["sources"];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["source_id"], "paper:" + paper);
  EXPECT_EQ(waits, 2);
  // Neither call may have touched the map, since a classification is written only by
  // apply_course_classification.
  EXPECT_TRUE(course()["mind_map"].empty());
}

TEST_F(LearningAidsTest, TheDetailedMapSendsOnlyMaterialWithText) {
  add_file_with_sections("讲义.pdf", Json::array({{{"location", "第 1 页"}, {"text", " \n "}}}));
  // The only section holds a space and a line break, which counts as no text, so the call is
  // refused before any request goes out.
  EXPECT_EQ(
      aids.generate_detailed_mind_map(project_id, course_id, nullptr),
      (Json{{"ok", false}, {"message", "没有可用于生成导图的文字，请先解析课程文件、加入论文摘要或创建课程笔记"}}));
  EXPECT_EQ(service.requests_beyond_health(), 0u);

  // The blank section is still in the course, so the single source found below shows that it was
  // left out and only the note was sent.
  add_note("要点", "  损失函数  ");
  Json data = {{"root", {{"title", "机器学习"}, {"children", Json::array()}}}};
  service.answer_data(MAP_PATH, data);
  Json answer = aids.generate_detailed_mind_map(project_id, course_id, nullptr);
  EXPECT_EQ(answer, (Json{{"ok", true}, {"data", data}, {"meta", Json::object()}, {"message", "详细思维导图已生成"}}));
  Json sources = service.last_body(MAP_PATH)["sources"];
  ASSERT_EQ(sources.size(), 1u);
  // The text is sent without the note's surrounding spaces.
  EXPECT_EQ(sources[0]["text"], "损失函数");
  EXPECT_TRUE(course()["mind_map"].empty());
}

struct KnowledgeRefusal {
  const char* name;
  // Chooses the call under test: true for the detailed map, false for the classification.
  bool detailed_map;
  std::function<Json(LearningAidsTest&)> paper_id;  // prepares the course, answers the paper id
  bool known_course;
  const char* message;
};

class KnowledgeRefusals : public LearningAidsTest, public ::testing::WithParamInterface<KnowledgeRefusal> {};

TEST_P(KnowledgeRefusals, AnswerTheirMessageWithoutAskingTheService) {
  const KnowledgeRefusal& c = GetParam();
  // Must come before the call, because this function also adds the row's material to the course.
  Json paper_id = c.paper_id(*this);
  // This local hides the fixture's course() method for the rest of the test.
  const std::string course = c.known_course ? course_id : "gone";
  Json answer = c.detailed_map ? aids.generate_detailed_mind_map(project_id, course, paper_id)
                               : aids.classify_course_knowledge(project_id, course, paper_id);
  EXPECT_EQ(answer, (Json{{"ok", false}, {"message", c.message}}));
  EXPECT_EQ(service.requests_beyond_health(), 0u);
}

// The note does have text, so the refusal shows that a chosen paper with a blank abstract does not
// fall back to the rest of the course.
Json blank_paper(LearningAidsTest& t) {
  t.store->add_note(t.project_id, t.course_id, "笔记", "有内容");
  t.store->add_paper(t.project_id, t.course_id, Json{{"title", "无摘要"}, {"abstract", "   "}});
  return t.store->get_all()[0]["papers"].back()["id"];
}
// Null means that no paper is chosen. The course is left empty too, so the rows for a missing
// course show that this message comes before the one about missing material.
Json no_paper(LearningAidsTest&) { return nullptr; }

// An unknown paper id and a blank abstract share one message, which differs between the two calls
// only in its ending.
INSTANTIATE_TEST_SUITE_P(
    Knowledge, KnowledgeRefusals,
    ::testing::Values(
        KnowledgeRefusal{"ClassifyMissingCourse", false, no_paper, false, "找不到该课程"},
        KnowledgeRefusal{"MapMissingCourse", true, no_paper, false, "找不到该课程"},
        KnowledgeRefusal{"ClassifyBlankAbstract", false, blank_paper, true, "找不到该论文或其摘要为空，无法整理知识"},
        KnowledgeRefusal{"MapBlankAbstract", true, blank_paper, true, "找不到该论文或其摘要为空，无法生成导图"},
        KnowledgeRefusal{"ClassifyUnknownPaper", false, [](LearningAidsTest&) { return Json("nope"); }, true,
                         "找不到该论文或其摘要为空，无法整理知识"},
        KnowledgeRefusal{"ClassifyEmptyCourse", false, no_paper, true,
                         "没有可分类内容，请先提取资料文字、加入论文摘要或创建笔记"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two paths fail with different messages, so a call that went to the wrong path would show.
// The note is needed for either call to get as far as the service.
TEST_F(LearningAidsTest, KnowledgeCallsAnswerTheServicesFailure) {
  add_note("笔记", "内容");
  service.answer_failure(CLASSIFY_PATH, "分类服务繁忙");
  service.answer_failure(MAP_PATH, "导图服务繁忙");
  EXPECT_EQ(aids.classify_course_knowledge(project_id, course_id, nullptr),
            (Json{{"ok", false}, {"message", "分类服务繁忙"}}));
  EXPECT_EQ(aids.generate_detailed_mind_map(project_id, course_id, nullptr),
            (Json{{"ok", false}, {"message", "导图服务繁忙"}}));
}

TEST_F(LearningAidsTest, AConfirmedClassificationIsAppendedToTheMap) {
  // One category with one knowledge point becomes three nodes: a new root, the category below it,
  // and the point.
  Json categories = Json::array({{{"title", "优化"},
                                  {"items", Json::array({{{"title", "梯度下降"},
                                                          {"summary", "沿负梯度"},
                                                          {"evidence", Json::array({"讲义第 2 页"})}}})}}});
  Json answer = aids.apply_course_classification(project_id, course_id, categories, "本地模型");
  materialise_raw_json(answer);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["message"], "分类草案已追加到知识导图");
  Json map = answer["projects"][0]["courses"][0]["mind_map"];
  ASSERT_EQ(map.size(), 3u);
  // The root's title is the course name with a fixed ending. The nodes form a flat list linked by
  // parent_id, not nested objects.
  EXPECT_EQ(map[0]["title"], "机器学习 · AI 分类");
  EXPECT_EQ(map[1]["parent_id"], map[0]["id"]);
  EXPECT_EQ(map[2]["title"], "梯度下降");
  // The provider passed to the call and the evidence from the draft are both kept in the point's
  // source.
  EXPECT_EQ(map[2]["source"]["provider"], "本地模型");
  EXPECT_EQ(map[2]["source"]["evidence"], Json::array({"讲义第 2 页"}));

  // An empty list, an empty object and null all count as an empty draft and get the same refusal.
  for (const Json& empty : {Json::array(), Json::object(), Json(nullptr)}) {
    EXPECT_EQ(aids.apply_course_classification(project_id, course_id, empty, "p"),
              (Json{{"ok", false}, {"message", "分类草案为空"}}));
  }
  // One bad knowledge point aborts the whole draft.
  Json bad = Json::array({{{"title", "新类"}, {"items", Json::array({{{"title", "  "}}})}}});
  EXPECT_EQ(aids.apply_course_classification(project_id, course_id, bad, "p"),
            (Json{{"ok", false}, {"message", "知识点名称无效"}}));
  // Still the three nodes from the first call: the category "新类" was valid by itself, yet nothing
  // of that draft was written.
  EXPECT_EQ(course()["mind_map"].size(), 3u);
}

// --- The map image ------------------------------------------------------------------------

TEST_F(LearningAidsTest, TheImageIsWrittenByteForByteWhereTheDialogChose) {
  // The path the fake dialog will answer. Left unset, the dialog counts as cancelled, which other
  // tests rely on.
  window->chosen = (dir / "导图.png").string();
  Json answer = aids.save_mind_map_image(IMAGE_URL, "");
  EXPECT_EQ(answer, (Json{{"ok", true},
                          {"cancelled", false},
                          {"message", "思维导图图片已保存"},
                          {"path", (dir / "导图.png").string()}}));
  // IMAGE_BYTES holds a zero byte and line ends, so a write that stopped at the zero or translated
  // line ends would fail here.
  EXPECT_EQ(testing::read_text(dir / "导图.png"), IMAGE_BYTES);
  // An empty name falls back to this default title.
  EXPECT_EQ(window->suggested, "详细思维导图.png");
  ASSERT_EQ(window->offered.size(), 1u);
  EXPECT_EQ(window->offered[0].name, "PNG 图片 (*.png)");
  EXPECT_EQ(window->offered[0].patterns, std::vector<std::string>{"*.png"});

  // An existing file is replaced.
  Json again = aids.save_mind_map_image(std::string(MIND_MAP_IMAGE_PREFIX) + base64("x"), "");
  EXPECT_EQ(again["ok"], true) << again;
  // The new content is one byte against 15 before, so equality also shows that nothing of the old
  // file is left behind it.
  EXPECT_EQ(testing::read_text(dir / "导图.png"), "x");
}

TEST_F(LearningAidsTest, AnImageOfExactlyTheLimitIsSavedAndOneByteMoreIsRefused) {
  window->chosen = (dir / "big.png").string();
  // A run of "p" is no PNG, and it is saved all the same: the checks cover the prefix, the
  // encoding and the size, not the picture itself.
  std::string bytes(MAX_MIND_MAP_IMAGE_BYTES, 'p');
  EXPECT_EQ(aids.save_mind_map_image(std::string(MIND_MAP_IMAGE_PREFIX) + base64(bytes), "")["ok"], true);
  EXPECT_EQ(fs::file_size(dir / "big.png"), MAX_MIND_MAP_IMAGE_BYTES);
  bytes.push_back('p');
  EXPECT_EQ(aids.save_mind_map_image(std::string(MIND_MAP_IMAGE_PREFIX) + base64(bytes), ""),
            (Json{{"ok", false}, {"message", "导图图片为空或尺寸过大"}}));
  // One dialog for two calls: the oversized image was refused before a second could open.
  EXPECT_EQ(window->dialogs, 1);
}

TEST_F(LearningAidsTest, ImageDataThatIsNoPngDataUrlIsRefusedBeforeTheDialog) {
  struct Case {
    // Json rather than a string, so that an array and a null can be passed as well.
    Json data_url;
    const char* message;
  };
  const std::string png = MIND_MAP_IMAGE_PREFIX;
  // The encoded rows with remarks are variations on "iVBORw0KGgo=", the eight signature bytes,
  // each breaking one rule. The prefix is matched case by case, so "DATA:" fails. The prefix alone
  // is well formed but decodes to nothing, hence the other message.
  const std::vector<Case> cases = {
      {"data:image/jpeg;base64," + base64(IMAGE_BYTES), "导图图片数据无效"},
      {"DATA:image/png;base64," + base64(IMAGE_BYTES), "导图图片数据无效"},
      {Json::array({IMAGE_URL}), "导图图片数据无效"},
      {nullptr, "导图图片数据无效"},
      {png + "iVBORw0KGgo", "导图图片数据无效"},     // padding missing
      {png + "iVBORw0KG=o=", "导图图片数据无效"},    // a digit after padding
      {png + "iVBO=w0KGgo=", "导图图片数据无效"},    // padding inside
      {png + "iVBORw0K\nGgo=", "导图图片数据无效"},  // white space
      {png + "iVBORw0KGgo-", "导图图片数据无效"},    // URL alphabet
      {png + "iVBORw0KGgo===", "导图图片数据无效"},  // too much padding
      {png, "导图图片为空或尺寸过大"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure report, since all rows share the same expectation.
    SCOPED_TRACE(c.data_url.dump());
    EXPECT_EQ(aids.save_mind_map_image(c.data_url, ""), (Json{{"ok", false}, {"message", c.message}}));
  }
  EXPECT_EQ(window->dialogs, 0);
}

TEST_F(LearningAidsTest, TheSuggestedNameIsCleanedAndEndsInPng) {
  // Characters not allowed in file names are dropped, then the ends are trimmed. If nothing
  // remains, as with "?*:", the default title is used. Only the last extension counts, in either
  // case: "Map.PNG" stays, while "map.png.txt" gets another ".png" added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "详细思维导图.png"}, {"第1章: 概览?", "第1章 概览.png"}, {"  a<b>c\"d/e\\f|g*h  ", "abcdefgh.png"},
      {"Map.PNG", "Map.PNG"},   {"map.png.txt", "map.png.txt.png"}, {"?*:", "详细思维导图.png"},
  };
  for (const auto& [given, suggested] : cases) {
    SCOPED_TRACE(given);
    // No path is chosen in this test, so every call ends as cancelled. The window has recorded the
    // suggested name by then.
    EXPECT_EQ(aids.save_mind_map_image(IMAGE_URL, given)["cancelled"], true);
    EXPECT_EQ(window->suggested, suggested);
  }
}

TEST_F(LearningAidsTest, TheChosenPathAlwaysEndsInPng) {
  // Here another extension is replaced, not extended as in the suggested name: "photo.jpg" becomes
  // "photo.png".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"upper.PNG", "upper.PNG"},
      {"photo.jpg", "photo.png"},
      {"bare", "bare.png"},
  };
  for (const auto& [chosen, written] : cases) {
    SCOPED_TRACE(chosen);
    window->chosen = (dir / chosen).string();
    Json answer = aids.save_mind_map_image(IMAGE_URL, "");
    // The answer names the file really written, which may differ from the path the dialog gave.
    EXPECT_EQ(answer["path"], (dir / written).string());
    EXPECT_EQ(testing::read_text(dir / written), IMAGE_BYTES);
  }
  EXPECT_FALSE(fs::exists(dir / "photo.jpg"));
}

TEST_F(LearningAidsTest, TheImageSaveAnswersCancelAndFailures) {
  // Cancelling is a success with the cancelled flag set, not a refusal, so callers have to look at
  // both fields.
  Json cancelled = aids.save_mind_map_image(IMAGE_URL, "");
  EXPECT_EQ(cancelled["ok"], true);
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_EQ(cancelled["message"], "已取消保存");

  // Makes the fake window fail to open its dialog, which must come back as a message and not as an
  // exception.
  window->broken = true;
  EXPECT_EQ(aids.save_mind_map_image(IMAGE_URL, ""),
            (Json{{"ok", false}, {"message", "无法打开图片保存窗口，请稍后重试"}}));

  // A folder stands where the file would go.
  window->broken = false;
  fs::create_directories(dir / "taken.png");
  window->chosen = (dir / "taken.png").string();
  Json failed = aids.save_mind_map_image(IMAGE_URL, "");
  EXPECT_EQ(failed["ok"], false);
  // Only the file name is looked for, as the rest of the message is not fixed by this test.
  EXPECT_NE(failed["message"].get<std::string>().find("taken.png"), std::string::npos) << failed;

  // A slot to which no window was ever attached. The other parts are null, which works because
  // saving an image gets to this refusal without using them.
  LearningAidsService without_window{envelope, std::make_shared<WindowSlot>(), nullptr, nullptr, nullptr};
  EXPECT_EQ(without_window.save_mind_map_image(IMAGE_URL, ""),
            (Json{{"ok", false}, {"message", "主窗口尚未准备完成"}}));
}

}  // namespace
}  // namespace mirandel::api
