// Web clipping and document ingest against a fake web server and a fake AI service, both on
// 127.0.0.1: what a fetched page becomes, which addresses and answers are refused, clips in the
// chat attachment registry, notes and cards from web text, and study plans written as projects.
#include "api/web_clip_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "content/document_parser.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_web_service.h"
#include "support/temp_dir.h"

namespace mirandel::api {
namespace {

using testing::CannedAnswer;
using testing::FakeAiService;
using testing::FakeWebService;
using testing::TempDir;
namespace fs = std::filesystem;

// Drives the clip service from end to end with local servers in place of the web and the AI, a
// fake document parser, and a real workspace store in a temporary folder. Fetched pages come back
// as text, clips go to the attachment registry, and AI answers become notes, cards or a whole
// project. Tests therefore check three places: the answer, what the servers received, and what the
// store or registry holds afterwards. The fake server sits on a loopback address, which the
// service would refuse, so the fixture allows that one origin while it lives.
constexpr const char* WEB_PROCESS_PATH = "/api/v1/web/process";
constexpr const char* DOCUMENT_PROCESS_PATH = "/api/v1/document/process";
constexpr const char* NOT_PUBLIC = "仅支持公开的 HTTP(S) 网页地址";
constexpr const char* NO_CONTENT = "未能提取到可读正文（可能是登录页或纯图片页面）。可改用「粘贴内容」方式。";

// The text has 54 characters, just above the 50 a page needs, so a page holding nothing else is
// still accepted.
const std::string ARTICLE =
    "光合作用把光能转化为化学能，发生在叶绿体中，分为光反应和暗反应两个阶段；光反应产生氧气，暗反应固定二氧化碳。";

// Surrounds the article with navigation, a script and a footer that must not reach the extracted
// text. The script assigns another title, so its words would show up if script text were kept.
std::string page(const std::string& title, const std::string& body, const std::string& head_extra = "") {
  return "<html><head>" + head_extra + "<title>" + title + "</title></head><body><nav>导航栏</nav>" +
         "<script>document.title='脚本改写';</script><article><h1>" + title + "</h1><p>" + body +
         "</p></article><footer>页脚版权</footer></body></html>";
}

class WebClipTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the server already has its address. The
  // setting outlives the fixture object, which is why the destructor resets it.
  WebClipTest() { url::allow_test_origins(web.base_url()); }
  ~WebClipTest() override { url::allow_test_origins(""); }

  // Each test begins with one project holding one course. Tests that count projects or look for a
  // new one have to allow for it.
  void SetUp() override {
    project_id = store->create_project("项目");
    course_id = store->create_course(project_id, "生物");
  }

  // Builds a service on the fixture's shared store, registry and AI server. Without a parser
  // argument it uses a fake that notes the path and returns one section per entry of
  // document_sections. That fake captures the fixture, so the service must not outlive it.
  WebClipService make(ai::DocumentParser parse = nullptr) {
    WebClipService::Collaborators c;
    c.envelope = envelope;
    c.main_window = std::make_shared<WindowSlot>();
    c.attachments = attachments;
    // Before "::" the name ai can only mean the namespace, while ai.base_url() uses the fixture's
    // member of the same name.
    c.backend = std::make_shared<ai::BackendClient>(ai.base_url(), 10.0);
    c.parse = parse ? std::move(parse) : [this](const std::string& path) {
      parsed_paths.push_back(path);
      Json sections = Json::array();
      for (const std::string& text : document_sections) sections.push_back({{"location", "正文"}, {"text", text}});
      return Json{{"status", "ok"}, {"sections", sections}};
    };
    // The limit is shorter than the 8 seconds the slow page waits, so that page runs into the
    // time-out.
    c.fetch_seconds = 4;
    return WebClipService(std::move(c));
  }

  // Reads the store afresh on each call, so a test sees what was written and not an older copy.
  Json course() { return store->get_all()[0]["courses"][0]; }

  // A document file that exists, so that ingest reaches the (fake) parser.
  std::string document(const std::string& name = "期末复习.pdf") {
    fs::path path = dir / name;
    // Only the existence of the file counts here, because the fake parser does not open it.
    testing::write_text(path, "%PDF-1.4");
    return path.string();
  }

  // Members are built in the order they are declared. The folder comes first because the
  // environment variable and the store's paths are taken from it.
  TempDir dir;
  // Points the application data folder into the temporary one for the life of the fixture, so
  // whatever is resolved through it stays out of the user's own folder.
  testing::ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
  std::shared_ptr<WorkspaceEnvelope> envelope = std::make_shared<WorkspaceEnvelope>(store);
  std::shared_ptr<ai::ChatAttachments> attachments = std::make_shared<ai::ChatAttachments>();
  FakeWebService web;
  FakeAiService ai;
  std::vector<std::string> document_sections = {"第一章 细胞", "第二章 遗传"};
  std::vector<std::string> parsed_paths;
  // Must stay below the store, the registry and the AI server, because make() reads them while
  // this member is being built.
  WebClipService clips = make();
  std::string project_id, course_id;
};

// ---- fetching pages ---------------------------------------------------------------------------

TEST_F(WebClipTest, FetchesTheReadablePartOfAPageAsMarkdownWithoutScriptsOrPageChrome) {
  web.answer_text("/a", "text/html; charset=utf-8", page("光合作用", ARTICLE));
  // The spaces around the address are trimmed before the fetch, and the answer gives the address
  // without them.
  const std::string address = "  " + web.base_url() + "/a ";
  Json answer = clips.fetch_web_content(address);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["message"], "网页正文已提取");
  EXPECT_EQ(answer["title"], "光合作用");
  EXPECT_EQ(answer["url"], web.base_url() + "/a");
  const std::string text = answer["text"];
  EXPECT_NE(text.find("# 光合作用"), std::string::npos) << text;
  EXPECT_NE(text.find(ARTICLE), std::string::npos);
  for (const char* left_out : {"导航栏", "页脚版权", "脚本改写"}) EXPECT_EQ(text.find(left_out), std::string::npos);
  // The count is in characters, neither words nor bytes, which matters for Chinese text, where one
  // character takes several bytes in UTF-8.
  EXPECT_EQ(answer["word_count"], text::length(text));
  auto sent = web.requests_to("/a");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].header("user-agent").find("Chrome/124.0"), std::string::npos);
  EXPECT_EQ(sent[0].header("accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
}

// The character set comes from the header, else a byte-order mark, else a <meta>; only then
// does a text type fall back to ISO-8859-1.
TEST_F(WebClipTest, DecodesEachPageInTheCharacterSetItNames) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
  };
  const std::string gb_page = testing::read_text(fs::path(MIRANDEL_FIXTURES) / "web" / "gbk_page.html");
  const std::string gb_meta_page = testing::read_text(fs::path(MIRANDEL_FIXTURES) / "web" / "gbk_meta_page.html");
  // Each name doubles as the path of its page. The last row names no character set at all, but its
  // type is not a text type, so it is read as UTF-8 and the Chinese title survives.
  const std::vector<Case> cases = {
      {"header", "text/html; charset=GBK", gb_page},
      {"meta", "text/html", gb_meta_page},
      {"bom", "text/html", "\xEF\xBB\xBF" + page("光合作用", ARTICLE)},
      {"xhtml", "application/xhtml+xml", page("光合作用", ARTICLE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web.answer_text(std::string("/") + c.name, c.content_type, c.body);
    Json answer = clips.fetch_web_content(web.base_url() + "/" + c.name);
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["title"], "光合作用");
    EXPECT_NE(answer["text"].get<std::string>().find(ARTICLE), std::string::npos) << answer["text"];
  }
}

TEST_F(WebClipTest, RefusesWhatIsNotAPublicWebPageWithTheMessageThePersonCanActOn) {
  // The first address is on the allowed server and only the redirect leads to a private one, so
  // the check has to be repeated for the target of a redirect.
  CannedAnswer to_private;
  to_private.status = 302;
  to_private.headers = {{"Location", "http://10.0.0.7/intranet"}};
  web.answer("/to-private", to_private);
  CannedAnswer to_loopback = to_private;
  // This target is loopback like the fake server but has another port, which shows that the
  // exception covers one origin and not the whole host.
  to_loopback.headers = {{"Location", "http://127.0.0.1:1/admin"}};
  web.answer("/to-loopback", to_loopback);
  web.answer_text("/paper.pdf", "application/pdf", "%PDF-1.4 " + ARTICLE);
  web.answer_text("/untyped", "", page("光合作用", ARTICLE));
  web.answer_text("/missing", "text/html", "<p>not here</p>", 404);
  // One character below the minimum of 50; the next test has a page with exactly 50.
  web.answer_text("/short", "text/html", "<body><p>" + std::string(49, 'a') + "</p></body>");
  // The script holds enough text to pass the minimum, but scripts do not count, and the visible
  // form is far too short.
  web.answer_text("/login", "text/html", "<body><form>用户名 密码 登录</form><script>" + ARTICLE + "</script></body>");
  CannedAnswer slow;
  slow.content_type = "text/html";
  slow.body = page("慢", ARTICLE);
  slow.delay_seconds = 8;
  web.answer("/slow", slow);
  CannedAnswer huge;
  huge.content_type = "text/html";
  // The letters alone reach the limit and the two tags add 7 bytes, so the body is just over it.
  huge.body = "<p>" + std::string(WebClipService::MAX_PAGE_BYTES, 'x') + "</p>";
  web.answer("/huge", huge);

  const std::string base = web.base_url();
  // An address with a scheme but no host counts as badly formed, while a well-formed address on a
  // private or loopback host gets the "not public" message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "请输入网址"},
      {"   ", "请输入网址"},
      {"ftp://example.org/a", "网址格式不正确，请以 http(s):// 开头"},
      {"example.org/a", "网址格式不正确，请以 http(s):// 开头"},
      {"http:///path", "网址格式不正确，请以 http(s):// 开头"},
      {"http://localhost/", NOT_PUBLIC},
      {"http://192.168.1.1/", NOT_PUBLIC},
      {"http://127.0.0.1:1/", NOT_PUBLIC},
      {base + "/to-private", NOT_PUBLIC},
      {base + "/to-loopback", NOT_PUBLIC},
      {base + "/paper.pdf", "该链接不是网页（Content-Type: application/pdf），请改用「粘贴内容」方式"},
      {base + "/untyped", "该链接不是网页（Content-Type: 未知），请改用「粘贴内容」方式"},
      {base + "/short", NO_CONTENT},
      {base + "/login", NO_CONTENT},
      {base + "/slow", "抓取超时，请检查网络或稍后重试"},
      {base + "/huge", "网页过大（超过 10 MB），无法抓取；可改用「粘贴内容」方式"},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    Json answer = clips.fetch_web_content(address);
    EXPECT_EQ(answer["ok"], false) << answer;
    EXPECT_EQ(answer["message"], message);
  }
  // Checked apart from the table because only the start of the message and the status code are
  // fixed, not the wording between them.
  Json missing = clips.fetch_web_content(base + "/missing");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["message"].get<std::string>().rfind("抓取失败：", 0), 0u) << missing;
  EXPECT_NE(missing["message"].get<std::string>().find("404"), std::string::npos) << missing;
  // Refused addresses were never asked for.
  EXPECT_TRUE(web.requests_to("/admin").empty());
}

TEST_F(WebClipTest, AFiftyCharacterPageIsEnoughAndTheTitleFallsBackToOgTitleThenTheHost) {
  web.answer_text("/fifty", "text/html", "<body><p>" + std::string(50, 'a') + "</p></body>");
  web.answer_text(
      "/og", "text/html; charset=utf-8",
      "<head><meta property=\"og:title\" content=\" 开放图谱标题 \"></head><body><p>" + ARTICLE + "</p></body>");
  Json fifty = clips.fetch_web_content(web.base_url() + "/fifty");
  ASSERT_EQ(fifty["ok"], true) << fifty;
  EXPECT_EQ(fifty["word_count"], 50);
  // This page has neither a title nor an og:title, so the host is used, with its port.
  EXPECT_EQ(fifty["title"], "127.0.0.1:" + std::to_string(web.port()));
  EXPECT_EQ(clips.fetch_web_content(web.base_url() + "/og")["title"], "开放图谱标题");
}

TEST_F(WebClipTest, ALongPageIsCutTo60000CharactersAndItsTitleTo200) {
  std::string paragraphs;
  // 700 paragraphs of 99 letters make 69,300 characters, which is over the limit of 60,000 even
  // before any separators.
  for (int n = 0; n < 700; ++n) paragraphs += "<p>" + std::string(99, 'a' + n % 26) + "</p>";
  web.answer_text("/long", "text/html",
                  "<head><title>" + std::string(250, 't') + "</title></head><body>" + paragraphs + "</body>");
  Json answer = clips.fetch_web_content(web.base_url() + "/long");
  ASSERT_EQ(answer["ok"], true) << answer["message"];
  EXPECT_EQ(text::length(answer["text"].get<std::string>()), WebClipService::MAX_PAGE_CHARACTERS);
  // The count is that of the shortened text, not of the page as it was fetched.
  EXPECT_EQ(answer["word_count"], WebClipService::MAX_PAGE_CHARACTERS);
  EXPECT_EQ(answer["title"], std::string(200, 't'));
}

// ---- clips for the next chat turn -----------------------------------------------------------

TEST_F(WebClipTest, AClipIsRegisteredAsAChatAttachmentNamedByTitleAddressOrDefault) {
  struct Case {
    std::string url, title, expected_name;
  };
  // The name is the trimmed title, else the trimmed address, else a fixed default. The last row
  // shows a title of 90 characters cut to 80.
  const std::vector<Case> cases = {
      {"https://example.org/a", " 光合作用 ", "光合作用"},
      {" https://example.org/a ", "  ", "https://example.org/a"},
      {"", "", "网页内容"},
      {"", std::string(90, 'n'), std::string(80, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_name);
    // An empty address selects the paste call, whose text gets extra white space here. Both ways
    // must store the same trimmed article.
    Json answer = c.url.empty() ? clips.paste_web_clip(c.title, "  " + ARTICLE + "\n")
                                : clips.add_web_clip(c.url, c.title, ARTICLE);
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_FALSE(answer.contains("message"));
    EXPECT_EQ(answer["name"], c.expected_name);
    // Looks the clip up by the id from the answer, as a pair of name and text.
    auto stored = attachments->find(answer["id"]);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->first, c.expected_name);
    EXPECT_EQ(stored->second, ARTICLE);
  }
  // A clip is cut to 20,000 characters. The text is plain ASCII, so the size in bytes is the same
  // number.
  Json long_clip = clips.paste_web_clip("长", std::string(25000, 'x'));
  EXPECT_EQ(attachments->find(long_clip["id"])->second.size(), 20000u);
  for (const std::string blank : {"", " \n\t "}) {
    Json answer = clips.paste_web_clip("标题", blank);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["message"], "内容为空，无法添加");
  }
}

// ---- a note and cards from web text ----------------------------------------------------------

Json cards(int count) {
  // The numbers keep the questions distinct, because the store refuses a repeated question within
  // a course. The spaces around each question let a test see that it is trimmed.
  Json out = Json::array();
  for (int n = 1; n <= count; ++n) {
    out.push_back({{"question", " 问题" + std::to_string(n) + " "}, {"answer", "答案" + std::to_string(n)}});
  }
  return out;
}

TEST_F(WebClipTest, AddsTheNoteAndAtMostTheAskedNumberOfCards) {
  // The AI returns five cards although three are asked for, so the limit has to be applied to the
  // answer too. The note's blank title makes the service build one from the page title.
  ai.answer_data(WEB_PROCESS_PATH, {{"cards", cards(5)}, {"note", {{"title", ""}, {"body", " ## 要点\n光反应 "}}}});
  Json answer = clips.process_web_content(project_id, course_id, "光合作用", "  " + ARTICLE + " ", 3);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["added_cards"], 3);
  EXPECT_EQ(answer["note_added"], true);
  EXPECT_EQ(answer["note_title"], "学习笔记：光合作用");
  EXPECT_EQ(answer["message"], "已生成 3 张闪卡，并存入课程笔记");

  // The request carries the course's name, looked up from its id, and the text without its outer
  // spaces.
  Json sent = ai.last_body(WEB_PROCESS_PATH);
  EXPECT_EQ(sent["course_name"], "生物");
  EXPECT_EQ(sent["title"], "光合作用");
  EXPECT_EQ(sent["text"], ARTICLE);
  EXPECT_EQ(sent["card_count"], 3);

  Json stored = course();
  ASSERT_EQ(stored["flashcards"].size(), 3u);
  EXPECT_EQ(stored["flashcards"][0]["front"], "问题1");
  ASSERT_EQ(stored["notes"].size(), 1u);
  EXPECT_EQ(stored["notes"][0]["title"], "学习笔记：光合作用");
  EXPECT_EQ(stored["notes"][0]["body"], "## 要点\n光反应");
  EXPECT_EQ(stored["notes"][0]["source"]["kind"], "web");
}

TEST_F(WebClipTest, CardsTheStoreRefusesAreSkippedAndANoteOnlyAnswerStillCounts) {
  // Of the five cards, the second repeats a question, the third has no question and the fourth has
  // a blank answer. They are passed over without failing the call, which leaves two.
  Json replies = Json::array();
  replies.push_back({{"question", "问题1"}, {"answer", "答案"}});
  replies.push_back({{"question", "问题1"}, {"answer", "重复"}});
  replies.push_back({{"question", ""}, {"answer", "无问题"}});
  replies.push_back({{"question", "问题2"}, {"answer", " "}});
  replies.push_back({{"question", "问题3"}, {"answer", "答案"}});
  ai.answer_data(WEB_PROCESS_PATH, {{"cards", replies}});
  // No title and no count are given. The count falls back to 8, as the request body shows below.
  Json answer = clips.process_web_content(project_id, course_id, "", ARTICLE, nullptr);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["added_cards"], 2);
  EXPECT_EQ(answer["note_added"], false);
  EXPECT_EQ(answer["note_title"], "");
  EXPECT_EQ(answer["message"], "已生成 2 张闪卡");
  EXPECT_EQ(ai.last_body(WEB_PROCESS_PATH)["card_count"], 8);
}

TEST_F(WebClipTest, ProcessingRefusalsAreWordedForThePage) {
  // The answer is a success in form but holds no card and only a blank note, so the last row must
  // fail because nothing usable came back.
  ai.answer_data(WEB_PROCESS_PATH, {{"cards", Json::array()}, {"note", {{"body", "  "}}}});
  struct Case {
    std::string project, course, text, message;
  };
  // A wrong project and a wrong course give the same message, so the page need not tell them
  // apart.
  const std::vector<Case> cases = {
      {project_id, course_id, " \n ", "内容为空"},
      {project_id, "nope", ARTICLE, "找不到该课程，请刷新后重试"},
      {"nope", course_id, ARTICLE, "找不到该课程，请刷新后重试"},
      {project_id, course_id, ARTICLE, "AI 未返回可用内容，请重试或更换模型"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Json answer = clips.process_web_content(c.project, c.course, "t", c.text, 3);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["message"], c.message);
  }
  // The failure text of the AI service reaches the page unchanged.
  ai.answer_failure(WEB_PROCESS_PATH, "模型额度已用完");
  EXPECT_EQ(clips.process_web_content(project_id, course_id, "t", ARTICLE, 3)["message"], "模型额度已用完");
}

// ---- document ingest ------------------------------------------------------------------------

Json plan_course(const std::string& name, Json card_list, const std::string& body = "正文") {
  // Makes one course as the AI would return it. The padded fields show trimming, the blank note
  // title and tag force the fallbacks, and an empty body means that the course gets no note.
  return {{"name", name},
          {"priority", "高"},
          {"priority_reason", " 常考 "},
          {"web_focus", " 历年真题 "},
          {"note", {{"title", ""}, {"body", body}, {"priority_tag", ""}}},
          {"cards", std::move(card_list)}};
}

Json named(const Json& records, const std::string& name) {
  // Returns the first record with that name, or null if there is none, so callers check for an
  // object before reading fields.
  for (const Json& record : records) {
    if (record["name"] == name) return record;
  }
  return nullptr;
}

TEST_F(WebClipTest, IngestWritesTheStudyPlanAsANewProject) {
  // The string among the courses is passed over. The second course has an empty note body, so it
  // contributes a card but no note.
  Json courses =
      Json::array({plan_course(" 细胞生物学 ", cards(2)), plan_course("遗传学", cards(1), ""), "not a course"});
  ai.answer_data(DOCUMENT_PROCESS_PATH,
                 {{"project_name", " 生物期末 "},
                  {"project_plan", "## 计划\n第一周"},
                  {"mindmap", "- 生物"},
                  {"courses", courses}},
                 {{"web_searched", true}});
  const std::string path = document();
  Json answer = clips.ingest_document(path, false);
  // Called before the answer's project list is walked; the ingest tests that read only plain
  // fields of the answer do without it.
  materialise_raw_json(answer);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["project_name"], "生物期末");
  // The count leaves out the outline course, which the project holds in addition. The two notes
  // are the outline's and the first course's, and the cards are 2 + 1 = 3.
  EXPECT_EQ(answer["added_courses"], 2);
  EXPECT_EQ(answer["added_notes"], 2);
  EXPECT_EQ(answer["added_cards"], 3);
  // This flag comes from the AI's answer and not from the request, which asked for no web search.
  // The ending of the message follows it.
  EXPECT_EQ(answer["web_searched"], true);
  EXPECT_EQ(answer["message"], "已在「生物期末」下创建 2 门课程、2 篇笔记、3 张闪卡（已联网分析考点）");

  Json sent = ai.last_body(DOCUMENT_PROCESS_PATH);
  EXPECT_EQ(sent["file_name"], "期末复习.pdf");
  // The sections of the parsed document are joined by a blank line, without their locations.
  EXPECT_EQ(sent["text"], "第一章 细胞\n\n第二章 遗传");
  EXPECT_EQ(sent["enable_web_search"], false);
  EXPECT_EQ(parsed_paths, std::vector<std::string>{path});

  Json project = named(answer["projects"], "生物期末");
  ASSERT_TRUE(project.is_object());
  EXPECT_EQ(project["id"], answer["project_id"]);
  ASSERT_EQ(project["courses"].size(), 3u);
  // The outline comes before the study courses, so the first real course is at index 1.
  Json outline = project["courses"][0];
  EXPECT_EQ(outline["name"], "📋 备考总纲与计划");
  ASSERT_EQ(outline["notes"].size(), 1u);
  EXPECT_EQ(outline["notes"][0]["title"], "备考总纲 · 计划与思维导图");
  // The plan and the mind map share one note: the plan's text first, then a heading, then the map.
  EXPECT_EQ(outline["notes"][0]["body"], "## 计划\n第一周\n\n## 思维导图\n\n- 生物");
  EXPECT_EQ(outline["notes"][0]["type"], "ai_summary");
  EXPECT_EQ(outline["notes"][0]["source"]["kind"], "doc_plan");

  Json cells = project["courses"][1];
  EXPECT_EQ(cells["name"], "细胞生物学");
  ASSERT_EQ(cells["notes"].size(), 1u);
  EXPECT_EQ(cells["notes"][0]["title"], "细胞生物学 笔记");
  // The tag from the AI was blank, so both tags come from the course's priority.
  EXPECT_EQ(cells["notes"][0]["tags"], Json::array({"高", "重要性:高"}));
  EXPECT_EQ(cells["notes"][0]["source"]["priority_reason"], "常考");
  EXPECT_EQ(cells["notes"][0]["source"]["web_focus"], "历年真题");
  EXPECT_EQ(cells["flashcards"].size(), 2u);
  Json genetics = project["courses"][2];
  EXPECT_TRUE(genetics["notes"].empty());
  EXPECT_EQ(genetics["flashcards"].size(), 1u);
}

TEST_F(WebClipTest, ATakenProjectNameAndARepeatedCourseNameGetTheLocalTime) {
  // Takes the project name in advance, so the plan has to find another one.
  store->create_project("Statistics plan");
  Json courses = Json::array({plan_course("Statistics", cards(1)), plan_course("Statistics", cards(1))});
  ai.answer_data(DOCUMENT_PROCESS_PATH, {{"project_name", "Statistics plan"}, {"courses", courses}});
  Json answer = clips.ingest_document(document());
  materialise_raw_json(answer);
  ASSERT_EQ(answer["ok"], true) << answer;
  const std::string name = answer["project_name"];
  // The whole name must match: the old name, a space, then the date and the time to the minute.
  // The repeated course below gets only a time, but with seconds.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Statistics plan \d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << name;
  EXPECT_EQ(answer["message"].get<std::string>().find("（未联网）") != std::string::npos, true);
  // The call left out the second argument, so web search is on by default. The message still says
  // it was not used, because the answer did not confirm it.
  EXPECT_EQ(ai.last_body(DOCUMENT_PROCESS_PATH)["enable_web_search"], true);
  Json project = named(answer["projects"], name);
  // The outline course is created even though this answer has neither a plan nor a mind map.
  ASSERT_EQ(project["courses"].size(), 3u);
  EXPECT_EQ(project["courses"][1]["name"], "Statistics");
  const std::string second = project["courses"][2]["name"];
  EXPECT_TRUE(std::regex_match(second, std::regex(R"(Statistics \d{2}:\d{2}:\d{2})"))) << second;
}

// The plan is written change by change: a refusal midway keeps everything written before it.
TEST_F(WebClipTest, APlanFailingMidwayKeepsWhatWasWritten) {
  // The second card repeats the first one's question, so the store refuses it after the first has
  // been written.
  Json repeated =
      Json::array({{{"question", "同一个问题"}, {"answer", "一"}}, {{"question", "同一个问题"}, {"answer", "二"}}});
  Json courses =
      Json::array({plan_course("第一门", cards(2)), plan_course("第二门", repeated), plan_course("第三门", cards(1))});
  ai.answer_data(DOCUMENT_PROCESS_PATH, {{"project_name", "半途"}, {"courses", courses}});
  Json answer = clips.ingest_document(document());
  EXPECT_EQ(answer["ok"], false);
  // Here a refused card ends the whole ingest with the store's reason, while processing web text
  // just skips such a card.
  EXPECT_EQ(answer["message"], "学习计划已生成，但写入本地失败：已存在相同的卡片问题");
  Json project = named(store->get_all(), "半途");
  ASSERT_TRUE(project.is_object());
  // The three are the outline, the first course and the second. The third course of the plan was
  // never reached.
  ASSERT_EQ(project["courses"].size(), 3u);
  EXPECT_EQ(project["courses"][1]["flashcards"].size(), 2u);
  EXPECT_EQ(project["courses"][2]["name"], "第二门");
  // The second course keeps its first card and its note, because both were written before the
  // refusal.
  EXPECT_EQ(project["courses"][2]["flashcards"].size(), 1u);
  EXPECT_EQ(project["courses"][2]["notes"].size(), 1u);
}

TEST_F(WebClipTest, IngestRefusalsCreateNothing) {
  // The list is not empty, but neither entry is an object, so it counts as no courses at all.
  ai.answer_data(DOCUMENT_PROCESS_PATH, {{"project_name", "空"}, {"courses", Json::array({"text", 3})}});
  EXPECT_EQ(clips.ingest_document((dir / "absent.pdf").string())["message"], "文件不存在，请确认路径");
  // A folder exists at this path, but only a file is accepted, so the message is the same as for a
  // missing one.
  EXPECT_EQ(clips.ingest_document(dir.path().string())["message"], "文件不存在，请确认路径");
  EXPECT_EQ(clips.ingest_document(document())["message"], "AI 没有生成任何课程，请重试");
  ai.answer_failure(DOCUMENT_PROCESS_PATH, "文档过长");
  EXPECT_EQ(clips.ingest_document(document())["message"], "文档过长");

  // A second service on the same store, with a parser that throws. Its text becomes the message of
  // the answer.
  WebClipService broken = make([](const std::string&) -> Json { throw content::DocumentParseError("无法解析该 PDF"); });
  EXPECT_EQ(broken.ingest_document(document())["message"], "无法解析该 PDF");
  // Only the project from SetUp is left, so the plan's project is not created until there is at
  // least one course to put in it.
  EXPECT_EQ(store->get_all().size(), 1u);
}

}  // namespace
}  // namespace mirandel::api
