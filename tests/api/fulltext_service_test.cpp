// Full-text retrieval built alone: a fake Unpaywall and publisher on 127.0.0.1, real PDFs read
// in the parse child, a scripted reader window, a fake browser panel and a fake clock. Covers
// the order of candidates, what each outcome answers, the caches and the sign-in state.
#include "api/fulltext_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "content/document_fixtures.h"
#include "core/url.h"
#include "fakes/fake_web_service.h"
#include "fakes/recording_http_client.h"
#include "support/temp_dir.h"
#include "workspace/workspace_store.h"

using namespace mirandel;
using mirandel::testing::FakeWebService;
using mirandel::testing::RecordingHttpClient;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

// The capital G and the slash matter: cache tests ask with other capitals, and the lookup test
// checks how the slash is encoded.
const std::string DOI = "10.1000/Graph.7";
// The fake service is addressed by the decoded path, while the client sends the slash as %2F.
const std::string DOI_PATH = "/v2/10.1000/Graph.7";
// Long enough to be accepted as an article from a page, unlike "short", "too short" or "Loading"
// in the failure cases.
const std::string ARTICLE_TEXT =
    "Graph neural networks learn node representations by passing messages along the edges of a graph, "
    "and this article measures how deep such networks can usefully be.";

// One PDF page, in lines short enough to fit its width.
const std::string PDF_PAGE =
    "Graph neural networks learn node representations by passing\n"
    "messages along the edges of a graph; this article measures\n"
    "how deep such networks can usefully be.";

// What one address does in the scripted reader: whether it finishes loading, and the answers
// of successive script runs (the last one repeats).
struct ScriptedPage {
  // False means the loaded handlers do not run, so the service has to give up by itself after
  // page_load_seconds.
  bool loads = true;
  // With no answers a script run yields null.
  std::vector<Json> answers;
};

// The shape the service reads from its extraction script. Tests change page_state to play a login
// wall or a human check.
Json page_answer(const std::string& text, const std::string& state = "content", const std::string& title = "A title") {
  return Json{{"title", title}, {"text", text}, {"page_state", state}};
}

// Stands in for the hidden reader window. An address without an entry in `pages` is recorded but
// does not finish loading, so a wrong address shows up as a timeout and in `loads`.
class ScriptedReader : public api::ReaderWindow {
 public:
  std::map<std::string, ScriptedPage> pages;
  std::vector<std::string> loads;
  std::vector<std::string> calls;  // show, hide and titles
  // Counts runs over all addresses and is not reset by load_url; a test that needs a fresh count
  // sets it to 0 itself.
  int script_runs = 0;

  void load_url(const std::string& url) override {
    loads.push_back(url);
    current_ = url;
    // Each load starts the page's answers from the first again, even when the address is the same
    // as before.
    runs_here_ = 0;
    auto page = pages.find(url);
    if (page != pages.end() && page->second.loads) {
      // The handlers run inside load_url, before it returns. The service must therefore be ready
      // for the loaded signal before it starts the load, or it would miss it and wait until the
      // timeout.
      for (auto& handler : handlers_) handler();
    }
  }
  Json evaluate_script(const std::string& script, double) override {
    // Checked on every run, so a different script fails the test even if the scripted answer would
    // have been accepted.
    EXPECT_EQ(script, api::READER_EXTRACT_SCRIPT);
    ++script_runs;
    auto page = pages.find(current_);
    if (page == pages.end() || page->second.answers.empty()) return Json();
    const std::vector<Json>& answers = page->second.answers;
    // The index stops at the last answer: three answers are given as 0, 1, 2, 2 and so on. The
    // return above for an empty list keeps size() - 1 from wrapping around.
    return answers[std::min(runs_here_++, answers.size() - 1)];
  }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void set_title(const std::string& title) override { calls.push_back("title " + title); }
  void on_page_loaded(std::function<void()> handler) override { handlers_.push_back(std::move(handler)); }

 private:
  std::vector<std::function<void()>> handlers_;
  std::string current_;
  size_t runs_here_ = 0;
};

// Stands in for the docked browser panel and records what it was asked to open. Setting `docks` to
// false makes it refuse a sign-in, which sends the service to the reader window instead.
class FakePanel : public api::DockedBrowser {
 public:
  bool docks = true;
  std::vector<std::string> opened;
  std::vector<std::string> docked;
  int closes = 0;

  Json open(const std::string& url) override {
    opened.push_back(url);
    // This message differs from the one the service gives for a paper's source, so the test there
    // shows that the service puts its own wording in place.
    return Json{{"ok", true}, {"url", url}, {"mode", "docked"}, {"message", "已在论文研究页右侧打开"}};
  }
  bool dock_for_login(const std::string& url) override {
    docked.push_back(url);
    return docks;
  }
  Json close() override {
    ++closes;
    // The listeners run inside close(), as when the user closes the panel. A service holding a
    // non-recursive lock across close() would deadlock if its listener took the same lock.
    closed_by_user();
    return Json{{"ok", true}, {"message", "内置浏览器已关闭并释放当前网页"}};
  }
  void on_closed(std::function<void()> listener) override { listeners_.push_back(std::move(listener)); }
  // The panel's own close button.
  void closed_by_user() {
    for (auto& listener : listeners_) listener();
  }

 private:
  std::vector<std::function<void()>> listeners_;
};

// The main window as far as its open dialog: each dialog takes the next answer (nothing:
// cancelled) and records its title and filters.
class DialogWindow : public api::WebWindow {
 public:
  // An answer without a value and an empty list both mean that the user cancelled.
  std::vector<std::optional<std::string>> picks;
  std::vector<std::string> asked;

  void load_url(const std::string&) override {}
  std::string current_url() override { return ""; }
  Json evaluate_script(const std::string&, double) override { return nullptr; }
  void run_script(const std::string&) override {}
  void show() override {}
  void hide() override {}
  void set_title(const std::string&) override {}
  void toggle_fullscreen() override {}
  void on_loaded(std::function<void()>) override {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override {
    // Title, single or multiple choice and the filter names go into one string, so a test can
    // check the whole request with one comparison.
    std::string described = title + (multiple ? " (many)" : " (one)");
    for (const auto& filter : filters) described += " | " + filter.name;
    asked.push_back(described);
    std::optional<std::string> pick = picks.empty() ? std::nullopt : picks.front();
    // Answers are used up in order, so a second dialog needs a second entry.
    if (!picks.empty()) picks.erase(picks.begin());
    if (!pick) return std::nullopt;
    return std::vector<std::string>{*pick};
  }
  std::optional<std::string> save_file_dialog(const std::string&, const std::string&,
                                              const std::vector<api::FileFilter>&) override {
    return std::nullopt;
  }
};

// Wires the service to fakes that each test can script. `service` is declared last and so
// destroyed first, while the clock, the fakes and the store it uses still exist.
struct FulltextFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "data" / "workspace.json");
  std::shared_ptr<api::WorkspaceEnvelope> envelope = std::make_shared<api::WorkspaceEnvelope>(store);
  std::shared_ptr<api::WindowSlot> main_window = std::make_shared<api::WindowSlot>();
  FakeWebService web;
  std::shared_ptr<RecordingHttpClient> http = std::make_shared<RecordingHttpClient>();
  std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
  std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
  // Seconds that pass only when a test adds to them, which lets cache ages be tested at the exact
  // second.
  double clock = 1000.0;
  std::unique_ptr<api::FulltextService> service;

  FulltextFixture() {
    // Lets the fake server's loopback address through the URL checks, which otherwise refuse local
    // addresses. The setting outlives this object, so the destructor clears it for the tests that
    // follow.
    url::allow_test_origins(web.base_url());
    service = make_service(panel);
    // Services made by a test through make_service lack this step, which is how the tests get one
    // whose reader is not ready.
    service->attach_reader_window(reader);
  }
  ~FulltextFixture() override { url::allow_test_origins(""); }

  // Passing null builds a service without a browser panel.
  std::unique_ptr<api::FulltextService> make_service(std::shared_ptr<api::DockedBrowser> docked) {
    api::FulltextService::Options options;
    options.unpaywall_url = web.base_url();
    options.unpaywall_email = "desk@example.org";
    // Captures the fixture, so a service made here must not outlive it.
    options.clock = [this] { return clock; };
    // Real waiting time, kept short so that a page that does not load costs a fifth of a second
    // and the pauses between script runs hardly anything.
    options.page_load_seconds = 0.2;
    options.script_pause_seconds = 0.01;
    return std::make_unique<api::FulltextService>(http, std::move(docked), envelope, main_window, options);
  }

  std::string at(const std::string& path) const { return web.base_url() + path; }
  std::string publisher() const { return at("/article/7"); }

  // A test that loops over cases passes a DOI of its own for each, because lookups are cached.
  void unpaywall_points_to(const std::string& pdf_url, const std::string& doi = DOI) {
    web.answer_json("/v2/" + doi, Json{{"is_oa", true}, {"best_oa_location", {{"url_for_pdf", pdf_url}}}}.dump());
  }
  void serve_pdf(const std::string& path, const std::vector<std::string>& pages,
                 const std::string& content_type = "application/pdf") {
    web.answer_text(path, content_type, fixtures::make_pdf(pages));
  }
  // Replaces the publisher's whole entry. The single answer repeats, so further script runs see
  // the same page.
  void publisher_shows(Json answer) { reader->pages[publisher()] = ScriptedPage{true, {std::move(answer)}}; }
  size_t requests_to(const std::string& path) const { return web.requests_to(path).size(); }
};

Json attempt(const std::string& url, const std::string& code) { return Json{{"url", url}, {"code", code}}; }

}  // namespace

// ---- candidates and what they answer ------------------------------------------------------

TEST_F(FulltextFixture, OpenAccessPdfGivesItsTextWithoutTheReader) {
  unpaywall_points_to(at("/oa/graph.pdf"));
  // The middle page is blank: the expected text joins the other two with one empty line, so a page
  // without text adds no gap.
  serve_pdf("/oa/graph.pdf", {PDF_PAGE, "", "Second page of results."});

  Json got = service->fetch_paper_fulltext(publisher(), DOI);

  // The answer is compared as a whole object, so a missing or an extra key fails the test.
  Json expected = Json::object();
  expected["ok"] = true;
  // A PDF gives no title, but the key is still there and empty.
  expected["title"] = "";
  expected["text"] = PDF_PAGE + "\n\nSecond page of results.";
  expected["url"] = at("/oa/graph.pdf");
  expected["access_mode"] = "oa_pdf";
  expected["source"] = "open_access";
  expected["oa_url"] = at("/oa/graph.pdf");
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(reader->loads.empty());
  // An ASSERT, because the next lines index the first request and would read past the end if there
  // were none.
  ASSERT_EQ(web.requests_to("/oa/graph.pdf").size(), 1u);
  EXPECT_EQ(web.requests_to("/oa/graph.pdf")[0].header("accept"), "application/pdf,text/plain;q=0.5");
  EXPECT_EQ(web.requests_to("/oa/graph.pdf")[0].header("user-agent"), "MirandelAssistant/0.11");
}

TEST_F(FulltextFixture, PublisherPageGivesItsTextAndTitle) {
  // Spaces around the text, the title and the address are all trimmed. Without a DOI there is no
  // open-access lookup, and the expected answer has no oa_url key at all.
  publisher_shows(page_answer("  " + ARTICLE_TEXT + "  ", "content", "  Deep graphs  "));

  Json got = service->fetch_paper_fulltext("  " + publisher() + " ");

  Json expected = Json::object();
  expected["ok"] = true;
  expected["title"] = "Deep graphs";
  expected["text"] = ARTICLE_TEXT;
  expected["url"] = publisher();
  expected["access_mode"] = "html";
  expected["source"] = "publisher";
  EXPECT_EQ(got, expected);
  EXPECT_EQ(reader->loads, std::vector<std::string>{publisher()});
  // The first usable answer ends the script runs.
  EXPECT_EQ(reader->script_runs, 1);
}

// Open PDFs that cannot be used leave no attempt: the publisher page comes next.
TEST_F(FulltextFixture, UnusableOpenPdfFallsThroughToThePublisherWithoutAnAttempt) {
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string content_type;
    std::string body;
  };
  // 79 characters are too few for a PDF's text to count as the article.
  const std::string short_text(79, 'x');
  // Each case fails for one reason only: the HTML page holds the full article text, the server
  // error carries a readable PDF, and the large body has 26214401 bytes, one more than 25 * 1024 *
  // 1024.
  std::vector<Case> cases = {
      {"79 characters", "/oa/short.pdf", 200, "application/pdf", fixtures::make_pdf({short_text})},
      {"not a PDF", "/oa/landing", 200, "text/html", "<html><body>" + ARTICLE_TEXT + "</body></html>"},
      {"over 25 MiB", "/oa/huge.pdf", 200, "application/pdf", std::string(26214401, 'x')},
      {"damaged PDF", "/oa/damaged.pdf", 200, "application/pdf", "%PDF-1.4\nnot really a PDF"},
      {"server error", "/oa/gone.pdf", 500, "application/pdf", fixtures::make_pdf({PDF_PAGE})},
  };
  // The publisher fails too, so the answer lists the attempts and shows that the open PDF is
  // missing from them.
  publisher_shows(page_answer("too short"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new DOI for each case; otherwise the lookup cached for the first would point every case at
    // the same PDF.
    const std::string doi = "10.1000/case." + std::to_string(n++);
    web.answer_text(c.path, c.content_type, c.body, c.status);
    unpaywall_points_to(at(c.path), doi);

    Json got = service->fetch_paper_fulltext(publisher(), doi);

    EXPECT_EQ(got["code"], "NO_FULLTEXT");
    EXPECT_EQ(got["attempts"], Json::array({attempt(publisher(), "NO_FULLTEXT")}));
    // The open address is still reported although its PDF could not be used.
    EXPECT_EQ(got["oa_url"], at(c.path));
  }
}

TEST_F(FulltextFixture, PdfWithAPlainTypeIsReadWhenItsPathSaysPdf) {
  unpaywall_points_to(at("/oa/plain.pdf"));
  // The type does not name a PDF, so the .pdf ending has to decide. The HTML page above has
  // neither sign.
  serve_pdf("/oa/plain.pdf", {PDF_PAGE}, "application/octet-stream");
  EXPECT_EQ(service->fetch_paper_fulltext(publisher(), DOI)["access_mode"], "oa_pdf");
}

TEST_F(FulltextFixture, AddressEndingInCapitalPdfIsFetchedNotLoaded) {
  serve_pdf("/files/PAPER.PDF", {PDF_PAGE});
  Json got = service->fetch_paper_fulltext(at("/files/PAPER.PDF"));
  // access_mode describes the form of the text, so it is "oa_pdf" even for the publisher's own
  // file; `source` tells where it came from.
  EXPECT_EQ(got["access_mode"], "oa_pdf");
  EXPECT_EQ(got["source"], "publisher");
  EXPECT_FALSE(got.contains("oa_url"));
  EXPECT_TRUE(reader->loads.empty());
}

TEST_F(FulltextFixture, AddressTriedOnlyOnceWhenOpenAccessIsThePublisher) {
  // The open-access address and the publisher address are the same here, so the second candidate
  // must be dropped.
  unpaywall_points_to(at("/files/paper.pdf"));
  web.answer_text("/files/paper.pdf", "application/pdf", "%PDF broken");
  Json got = service->fetch_paper_fulltext(at("/files/paper.pdf"), DOI);
  EXPECT_EQ(got["code"], "NO_FULLTEXT");
  // Empty, because a failed open PDF leaves no attempt and the publisher's turn at the same
  // address is skipped.
  EXPECT_EQ(got["attempts"], Json::array());
  EXPECT_EQ(requests_to("/files/paper.pdf"), 1u);
}

// How a publisher page that gives no text answers; the page state wins over the text's length.
TEST_F(FulltextFixture, PublisherPageOutcomes) {
  struct Case {
    const char* name;
    ScriptedPage page;
    std::string code;
    std::string message;
    bool retryable;
    bool ends_fetch;  // answered as the page's own failure, not as "no full text"
  };
  // The login wall comes with the full article text, so a check on length alone would wrongly
  // succeed. "no object" answers with a bare string, which must count as no text and not raise an
  // error.
  const std::vector<Case> cases = {
      {"login wall",
       {true, {page_answer(ARTICLE_TEXT, "login")}},
       "LOGIN_REQUIRED",
       "该论文页面需要登录或机构访问权限",
       true,
       true},
      {"human check",
       {true, {page_answer("short", "verification")}},
       "VERIFICATION_REQUIRED",
       "该出版商页面需要完成安全验证后才能阅读全文",
       true,
       true},
      {"too little text", {true, {page_answer("short")}}, "NO_FULLTEXT", "", true, false},
      {"no object", {true, {Json("text")}}, "NO_FULLTEXT", "", true, false},
      {"never loads", {false, {}}, "TIMEOUT", "", true, false},
  };
  const std::string general = "该论文暂时没有可提取的全文，可能需要登录、验证，或出版商未提供 HTML/PDF 正文";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same address serves every case, which works because failures are not cached.
    reader->pages[publisher()] = c.page;
    Json got = service->fetch_paper_fulltext(publisher());

    Json expected = Json::object();
    expected["ok"] = false;
    // The general answer hides the exact cause, but the attempt keeps it: a page that does not
    // load gives NO_FULLTEXT outside and TIMEOUT inside `attempts`.
    expected["code"] = c.ends_fetch ? c.code : "NO_FULLTEXT";
    expected["message"] = c.ends_fetch ? c.message : general;
    expected["retryable"] = c.retryable;
    expected["can_login"] = c.ends_fetch;
    expected["can_open_external"] = true;
    expected["attempts"] = Json::array({attempt(publisher(), c.code)});
    // On failure the key is present and empty, whereas a successful answer without a lookup leaves
    // it out.
    expected["oa_url"] = "";
    expected["abstract_available"] = true;
    EXPECT_EQ(got, expected);
  }
}

TEST_F(FulltextFixture, LateContentGetsFurtherScriptRuns) {
  // Two answers with too little text, then the article: the service must run the script again on
  // the loaded page and stop at the third run.
  reader->pages[publisher()] = {true, {page_answer(""), page_answer("Loading"), page_answer(ARTICLE_TEXT)}};
  EXPECT_EQ(service->fetch_paper_fulltext(publisher())["text"], ARTICLE_TEXT);
  EXPECT_EQ(reader->script_runs, 3);

  reader->script_runs = 0;
  // A different address, because the success above is cached for the first one and would be
  // returned without any script run.
  reader->pages[at("/article/8")] = {true, {page_answer("Loading")}};
  EXPECT_EQ(service->fetch_paper_fulltext(at("/article/8"))["code"], "NO_FULLTEXT");
  // Five runs are the limit for a page whose text does not arrive.
  EXPECT_EQ(reader->script_runs, 5);
}

TEST_F(FulltextFixture, AddressesNeitherCheckAcceptsAreUnsupported) {
  Json expected = Json::object();
  expected["ok"] = false;
  expected["code"] = "UNSUPPORTED";
  expected["message"] = "论文链接无效或不受支持";
  expected["retryable"] = false;
  expected["can_login"] = false;
  expected["can_open_external"] = false;
  // An empty address, foreign schemes, a private network address, localhost and an address
  // carrying a password. All get the same answer, which has no attempts because nothing was tried.
  for (const std::string address : {"", "file:///etc/passwd", "http://10.0.0.1/paper", "https://localhost/a",
                                    "javascript:alert(1)", "https://user:pw@example.org/a"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(service->fetch_paper_fulltext(address), expected);
  }
  EXPECT_TRUE(web.requests().empty());
}

TEST_F(FulltextFixture, WithoutAReaderWindowTheReaderIsNotReady) {
  // Neither panel nor reader window: the missing reader must be noticed first.
  auto bare = make_service(nullptr);
  Json got = bare->fetch_paper_fulltext(publisher(), DOI);
  EXPECT_EQ(got, (Json{{"ok", false},
                       {"code", "READER_NOT_READY"},
                       {"message", "内置阅读器尚未准备完成"},
                       {"retryable", true},
                       {"can_login", false},
                       {"can_open_external", true}}));
  // Not even the DOI was looked up, so the readiness check comes before any request.
  EXPECT_TRUE(web.requests().empty());
}

// ---- caches -------------------------------------------------------------------------------

TEST_F(FulltextFixture, SuccessIsCachedByDoiForFifteenMinutes) {
  unpaywall_points_to(at("/oa/graph.pdf"));
  serve_pdf("/oa/graph.pdf", {PDF_PAGE});
  Json first = service->fetch_paper_fulltext(publisher(), DOI);
  const size_t requests = web.requests().size();

  // One second short of 900, so the entry still counts; the extra second below makes it exactly
  // 900 and it has expired.
  clock += 899;
  // Another address, other capitals and spaces around the DOI still find the entry: with a DOI,
  // the trimmed and case-folded DOI is the key and the address plays no part.
  EXPECT_EQ(service->fetch_paper_fulltext(at("/another/address"), "  10.1000/GRAPH.7 "), first);
  EXPECT_EQ(web.requests().size(), requests);

  clock += 1;
  service->fetch_paper_fulltext(publisher(), DOI);
  EXPECT_GT(requests_to("/oa/graph.pdf"), 1u);
}

TEST_F(FulltextFixture, FailuresAreNotCached) {
  publisher_shows(page_answer("short"));
  service->fetch_paper_fulltext(publisher());
  publisher_shows(page_answer(ARTICLE_TEXT));
  EXPECT_EQ(service->fetch_paper_fulltext(publisher())["ok"], true);
  // Two loads show that the second fetch really went to the page again.
  EXPECT_EQ(reader->loads.size(), 2u);
}

TEST_F(FulltextFixture, FullTextCacheKeepsTheTwelveNewest) {
  // Without a DOI each address has its own entry. One second between fetches gives the entries a
  // clear order, and 13 seconds in all are far below the 900 at which they would expire.
  for (int i = 0; i < 13; ++i) {
    std::string path = "/paper" + std::to_string(i) + ".pdf";
    serve_pdf(path, {PDF_PAGE});
    service->fetch_paper_fulltext(at(path));
    clock += 1;
  }
  service->fetch_paper_fulltext(at("/paper12.pdf"));
  service->fetch_paper_fulltext(at("/paper1.pdf"));
  EXPECT_EQ(requests_to("/paper12.pdf"), 1u);
  EXPECT_EQ(requests_to("/paper1.pdf"), 1u);
  // Must come last: fetching paper0 again stores it as a new entry and pushes out the oldest,
  // which could be paper1 and spoil the check above.
  service->fetch_paper_fulltext(at("/paper0.pdf"));
  EXPECT_EQ(requests_to("/paper0.pdf"), 2u);
}

TEST_F(FulltextFixture, FailedLookupIsKeptForAnHour) {
  // No answer for the DOI: Unpaywall says 404.
  publisher_shows(page_answer(ARTICLE_TEXT));
  EXPECT_EQ(service->fetch_paper_fulltext(publisher(), DOI)["source"], "publisher");
  EXPECT_EQ(requests_to(DOI_PATH), 1u);

  clock += 3599;
  // The lookup made during the fetch also serves this direct question, so both share one cache,
  // and a failure is kept there as well.
  EXPECT_EQ(service->check_oa_status(DOI), (Json{{"ok", false}, {"is_oa", false}, {"pdf_url", ""}}));
  EXPECT_EQ(requests_to(DOI_PATH), 1u);

  // At exactly 3600 seconds the entry no longer counts and the service asks again.
  clock += 1;
  service->check_oa_status(DOI);
  EXPECT_EQ(requests_to(DOI_PATH), 2u);
}

// ---- open-access lookups ------------------------------------------------------------------

TEST_F(FulltextFixture, LookupAsksUnpaywallForTheEncodedDoi) {
  // is_oa is the number 1 here, and the answer must still be the boolean true.
  web.answer_json(DOI_PATH, R"({"is_oa": 1, "best_oa_location": {"url_for_pdf": "https://example.org/a.pdf"}})");
  EXPECT_EQ(service->check_oa_status("  " + DOI + " "),
            (Json{{"ok", true}, {"is_oa", true}, {"pdf_url", "https://example.org/a.pdf"}}));
  ASSERT_EQ(http->requests().size(), 1u);
  // The recording client shows the address as sent: the slash becomes %2F so that the DOI stays
  // one path segment, the @ becomes %40, and the DOI's capitals are kept.
  EXPECT_EQ(http->addresses()[0], web.base_url() + "/v2/10.1000%2FGraph.7?email=desk%40example.org");
  EXPECT_EQ(web.requests_to(DOI_PATH)[0].header("accept"), "application/json");
}

TEST_F(FulltextFixture, LookupAnswers) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    Json expected;
  };
  // `ok` tells whether the lookup worked, not whether the paper is open: "closed" is a successful
  // answer with is_oa false. Null in place of the location or the PDF address must become an empty
  // string.
  const std::vector<Case> cases = {
      {"closed", R"({"is_oa": false, "best_oa_location": null})", 200,
       Json{{"ok", true}, {"is_oa", false}, {"pdf_url", ""}}},
      {"open without a PDF", R"({"is_oa": true, "best_oa_location": {"url_for_pdf": null}})", 200,
       Json{{"ok", true}, {"is_oa", true}, {"pdf_url", ""}}},
      {"bad JSON", "{", 200, Json{{"ok", false}, {"is_oa", false}, {"pdf_url", ""}}},
      {"server error", "{}", 500, Json{{"ok", false}, {"is_oa", false}, {"pdf_url", ""}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A DOI for each case keeps the cached answer of one case out of the next.
    const std::string doi = "10.1/" + std::to_string(n++);
    web.answer_json("/v2/" + doi, c.body, c.status);
    EXPECT_EQ(service->check_oa_status(doi), c.expected);
  }
  // A DOI of spaces only is empty after trimming and answers like a failed lookup.
  EXPECT_EQ(service->check_oa_status("   "), (Json{{"ok", false}, {"is_oa", false}, {"pdf_url", ""}}));
}

// ---- sign-in and the paper's source ---------------------------------------------------------

TEST_F(FulltextFixture, OpenSignInBlocksFetchesUntilItCloses) {
  const std::string login = "https://doi.org/10.1000/graph.7";
  publisher_shows(page_answer(ARTICLE_TEXT));
  serve_pdf("/cached.pdf", {PDF_PAGE});
  // Fills the cache before the sign-in starts, for the check on cached papers below.
  service->fetch_paper_fulltext(at("/cached.pdf"));

  EXPECT_EQ(service->open_reader_login(login),
            (Json{{"ok", true}, {"message", "已在右侧内置浏览器打开登录页，请完成登录后重试全文"}}));
  EXPECT_EQ(panel->docked, std::vector<std::string>{login});

  // This paper is not cached, so it would need a new fetch; the sign-in refuses it with a message
  // of its own, different from that of a login wall.
  Json blocked = service->fetch_paper_fulltext(publisher());
  EXPECT_EQ(blocked["code"], "LOGIN_REQUIRED");
  EXPECT_EQ(blocked["message"], "请先完成当前登录，再重新加载论文");
  EXPECT_EQ(blocked["can_login"], true);
  EXPECT_TRUE(reader->loads.empty());
  // The cache is asked before the sign-in state, so papers already read stay available.
  EXPECT_EQ(service->fetch_paper_fulltext(at("/cached.pdf"))["ok"], true);

  EXPECT_EQ(service->close_reader_login(), (Json{{"ok", true}, {"message", "登录窗口已关闭"}}));
  EXPECT_EQ(panel->closes, 1);
  // The block ends with the sign-in, and the same address now works.
  EXPECT_EQ(service->fetch_paper_fulltext(publisher())["ok"], true);
}

TEST_F(FulltextFixture, ClosingThePanelEndsTheSignInHeldThere) {
  publisher_shows(page_answer(ARTICLE_TEXT));
  service->open_reader_login("https://doi.org/10.1000/graph.7");
  // No call to close_reader_login: the service has to learn of the end through the listener it
  // registered on the panel.
  panel->closed_by_user();
  EXPECT_EQ(service->fetch_paper_fulltext(publisher())["ok"], true);
}

TEST_F(FulltextFixture, WithoutAPanelTheReaderWindowHoldsTheSignIn) {
  // The panel refuses to dock, so the service falls back to its reader window.
  panel->docks = false;
  const std::string login = "https://doi.org/10.1000/graph.7";
  service->open_reader_login(login);
  EXPECT_EQ(reader->calls, (std::vector<std::string>{"show", "title Mirandel · 内置浏览器 · 登录"}));
  EXPECT_EQ(reader->loads, std::vector<std::string>{login});

  // Closing the panel has nothing to do with a sign-in in the reader window.
  panel->closed_by_user();
  // The block also protects the sign-in page here, since a fetch would load another address into
  // the same window.
  EXPECT_EQ(service->fetch_paper_fulltext(publisher())["code"], "LOGIN_REQUIRED");

  service->close_reader_login();
  EXPECT_EQ(reader->calls.back(), "hide");
  // Closing acts on whatever holds the sign-in: the reader window is hidden and the panel is left
  // alone.
  EXPECT_EQ(panel->closes, 0);
}

TEST_F(FulltextFixture, SignInRefusals) {
  // The fake publisher's address is accepted for fetching but not here, so sign-in addresses go
  // through a stricter check that the test origin does not relax.
  EXPECT_EQ(service->open_reader_login(publisher()), (Json{{"ok", false}, {"message", "登录链接无效或不受支持"}}));
  // Has a panel but no reader window, and must refuse before the panel is asked to dock.
  auto bare = make_service(panel);
  EXPECT_EQ(bare->open_reader_login("https://doi.org/10.1/x"),
            (Json{{"ok", false}, {"message", "内置阅读器尚未准备完成"}}));
  // Closing with no sign-in open is not an error.
  EXPECT_EQ(bare->close_reader_login(), (Json{{"ok", true}, {"message", "登录窗口已关闭"}}));
  EXPECT_TRUE(panel->docked.empty());
}

TEST_F(FulltextFixture, PaperSourceOpensInThePanel) {
  // The address is trimmed before the panel gets it, as the list of opened addresses at the end
  // confirms.
  EXPECT_EQ(service->open_paper_source(" " + publisher()),
            (Json{{"ok", true},
                  {"url", publisher()},
                  {"mode", "docked"},
                  {"message", "已在 Mirandel 内置浏览器中打开论文来源，请自行登录或下载原文"}}));
  EXPECT_EQ(service->open_paper_source("http://10.0.0.1/a"),
            (Json{{"ok", false}, {"message", "论文来源链接无效或不受支持"}}));
  EXPECT_EQ(make_service(nullptr)->open_paper_source(publisher()),
            (Json{{"ok", false}, {"message", "内置浏览器初始化失败，请重启客户端后重试"}}));
  // Neither the refused address nor the service without a panel reached this panel.
  EXPECT_EQ(panel->opened, std::vector<std::string>{publisher()});
}

// ---- a file downloaded by hand ----------------------------------------------------------------

struct AttachFixture : FulltextFixture {
  std::shared_ptr<DialogWindow> window = std::make_shared<DialogWindow>();
  // The courses are created from this id, so the three members must stay in this order.
  // first_course is created first and is thus the project's first course.
  std::string project = store->create_project("Graphs");
  std::string first_course = store->create_course(project, "Reading");
  std::string second_course = store->create_course(project, "Methods");

  AttachFixture() { main_window->attach(window); }

  // Saves a paper tied to `course` (none: no course) and answers its id.
  std::string save_paper(const std::string& title, const std::string& course = "") {
    store->add_paper(project, course, Json{{"title", title}});
    return store->with_document([&](const Json& doc) {
      for (const Json& p : doc[0]["papers"]) {
        if (p["title"] == title) return p["id"].get<std::string>();
      }
      return std::string();
    });
  }
  Json record(const char* list, const std::string& id) {
    // Takes the document fresh on each call, so a test sees the state after the service's changes.
    // The fixture has a single project, hence index 0.
    const Json doc = store->get_all();
    for (const Json& item : doc[0][list]) {
      if (item["id"] == id) return item;
    }
    return nullptr;
  }
  Json course(const std::string& id) { return record("courses", id); }
  Json paper(const std::string& id) { return record("papers", id); }
};

TEST_F(AttachFixture, ChosenFileGoesToThePapersCourseBoundAndExtracted) {
  const std::string file = (dir / "graph paper.txt").string();
  write_text(file, "Graph neural networks, the full text as downloaded.");
  window->picks = {file};
  // Tied to the second course, so a service that simply took the project's first course would fail
  // here.
  const std::string id = save_paper("Deep graphs", second_course);

  Json got = service->pick_and_attach_paper_file(project, id);
  // Needed before `projects` is examined as an array; tests that read only ok or message do
  // without it.
  materialise_raw_json(got);

  EXPECT_EQ(got["ok"], true) << got;
  EXPECT_EQ(got["message"], "原文已绑定到论文并已完成文字提取");
  EXPECT_TRUE(got["projects"].is_array());
  EXPECT_EQ(window->asked, std::vector<std::string>{
                               "选择论文原文 (one) | 论文原文 (*.pdf;*.html;*.txt) | PDF (*.pdf) | 所有文件 (*.*)"});
  const Json files = course(second_course)["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["original_path"], file);
  EXPECT_EQ(files[0]["ai_status"], "论文原文已提取，可继续生成 AI 材料");
  // Binding works through the id: the paper must name the very file that was added to its course.
  EXPECT_EQ(paper(id)["file_id"], files[0]["id"]);
  EXPECT_FALSE(store->get_file_extraction(project, second_course, files[0]["id"]).is_null());
}

TEST_F(AttachFixture, PaperWithoutACourseUsesTheProjectsFirst) {
  const std::string file = (dir / "paper.txt").string();
  write_text(file, "Some text.");
  window->picks = {file};
  // Saved with an empty course id, so the service has to choose a course itself.
  const std::string id = save_paper("Deep graphs");
  EXPECT_EQ(service->pick_and_attach_paper_file(project, id)["ok"], true);
  EXPECT_EQ(course(first_course)["files"].size(), 1u);
}

TEST_F(AttachFixture, UnreadableTextStillBindsTheFile) {
  const std::string file = (dir / "paper.pdf").string();
  // Starts like a PDF but cannot be parsed. The import and the binding must survive the failed
  // extraction; only the message changes and asks the user to parse by hand.
  write_text(file, "%PDF-1.4 damaged");
  window->picks = {file};
  const std::string id = save_paper("Deep graphs", first_course);
  Json got = service->pick_and_attach_paper_file(project, id);
  EXPECT_EQ(got["message"], "原文已绑定到论文，请在课程文件中手动解析");
  EXPECT_FALSE(paper(id)["file_id"].get<std::string>().empty());
}

TEST_F(AttachFixture, Refusals) {
  const std::string file = (dir / "paper.txt").string();
  write_text(file, "Some text.");
  const std::string id = save_paper("Deep graphs", first_course);

  EXPECT_EQ(service->pick_and_attach_paper_file(project, "no-such-paper"),
            (Json{{"ok", false}, {"message", "找不到要绑定的论文"}}));
  EXPECT_EQ(service->pick_and_attach_paper_file("no-such-project", id),
            (Json{{"ok", false}, {"message", "找不到要绑定的论文"}}));
  // Both unknown ids were refused before the user was asked to choose a file.
  EXPECT_TRUE(window->asked.empty());

  // No answer is queued, so the dialog counts as cancelled. That is not a failure: ok stays true
  // and the projects are still returned.
  Json cancelled = service->pick_and_attach_paper_file(project, id);
  materialise_raw_json(cancelled);
  EXPECT_EQ(cancelled["ok"], true);
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_TRUE(cancelled["projects"].is_array());

  // The same file twice: the first import succeeds, the second is refused because the course
  // already has it.
  window->picks = {file, file};
  EXPECT_EQ(service->pick_and_attach_paper_file(project, id)["ok"], true);
  EXPECT_EQ(service->pick_and_attach_paper_file(project, id),
            (Json{{"ok", false}, {"message", "未能导入该文件，可能已经存在或文件不可读"}}));

  // Takes the main window away, so there is nothing to show a dialog in.
  main_window->attach(nullptr);
  EXPECT_EQ(service->pick_and_attach_paper_file(project, id), (Json{{"ok", false}, {"message", "主窗口尚未准备完成"}}));
}
