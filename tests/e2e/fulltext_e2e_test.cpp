// Full-text retrieval through the real hidden reader window: a fake Unpaywall and publisher
// site on 127.0.0.1 (the only loopback origin the program may reach), serving an open PDF, an
// article page, a login wall and redirects to addresses the reader must refuse.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "content/document_fixtures.h"
#include "desktop_fixture.h"

namespace mirandel::e2e {
namespace {

const std::string ARTICLE =
    "Deep graph networks pass messages along the edges of a graph. This article measures how many rounds of "
    "message passing help before node representations become indistinguishable, across twelve benchmark "
    "graphs of different sizes, and proposes a residual scheme that keeps them apart for longer. The results "
    "hold for citation networks as well as for molecules.";
// Lines short enough to fit the page's width.
const std::string PDF_TEXT =
    "An open access copy of the graph paper,\nlong enough to count as its full text, page one.";

// A web site on 127.0.0.1 that counts the requests it answered.
class LoopbackSite {
 public:
  explicit LoopbackSite(const std::function<void(httplib::Server&, const std::string& url)>& routes) {
    server_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    routes(server_, url());
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackSite() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

void serve_article(httplib::Server& server) {
  server.Get("/article/html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<!doctype html><meta charset=utf-8><title>Deep Graphs</title>"
        "<nav><a href=/login>Sign in</a></nav><article><h1>Deep Graphs</h1><p>" +
            ARTICLE + "</p></article><footer>Log in for more</footer>",
        "text/html; charset=utf-8");
  });
}

// The publisher and Unpaywall; its redirects lead to `unlisted`, a loopback site the program
// may not reach, and to a private address.
void serve_publisher(httplib::Server& server, const std::string& url, const std::string& unlisted) {
  server.Get("/unpaywall/v2/10.1000/e2e.open", [url](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"is_oa": true, "best_oa_location": {"url_for_pdf": ")" + url + R"(/files/open.pdf"}})",
                         "application/json");
  });
  server.Get("/files/open.pdf", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(fixtures::make_pdf({PDF_TEXT}), "application/pdf");
  });
  serve_article(server);
  server.Get("/article/wall", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<!doctype html><meta charset=utf-8><title>Access</title>"
        "<p>Please log in through institutional access to read this article.</p>",
        "text/html; charset=utf-8");
  });
  server.Get("/article/to-loopback", [unlisted](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(unlisted + "/article/html");
  });
  server.Get("/article/to-private", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://10.0.0.1/article/html");
  });
}

TEST_F(DesktopTest, FullTextThroughTheReaderWindow) {
  LoopbackSite unlisted([](httplib::Server& server, const std::string&) { serve_article(server); });
  LoopbackSite site(
      [&](httplib::Server& server, const std::string& url) { serve_publisher(server, url, unlisted.url()); });
  auto program = start_desktop(
      root_with_page("fulltext", {{"__SITE__", site.url()}}), "desktop", true,
      {{"MIRANDEL_TEST_LOOPBACK_ORIGINS", site.url()}, {"MIRANDEL_UNPAYWALL_URL", site.url() + "/unpaywall"}});
  // Two refused redirects may each wait out the page-load limit of 30 s.
  ASSERT_TRUE(wait_for_served("initialize", 2, *program, 150.0)) << read_file(stderr_file("desktop"));

  std::vector<Json> answers;
  for (const Json& line : trace()) {
    if (line.value("method", "") == "fetch_paper_fulltext" && line.contains("answer"))
      answers.push_back(line["answer"]);
  }
  ASSERT_EQ(answers.size(), 5u);

  EXPECT_EQ(answers[0]["ok"], true) << dump_compact(answers[0]);
  EXPECT_EQ(answers[0]["access_mode"], "oa_pdf");
  EXPECT_EQ(answers[0]["source"], "open_access");
  EXPECT_EQ(answers[0]["text"], PDF_TEXT);
  EXPECT_EQ(answers[0]["oa_url"], site.url() + "/files/open.pdf");

  EXPECT_EQ(answers[1]["ok"], false) << dump_compact(answers[1]);
  EXPECT_EQ(answers[1]["code"], "LOGIN_REQUIRED");
  EXPECT_EQ(answers[1]["can_login"], true);
  EXPECT_EQ(answers[1]["attempts"],
            Json::array({Json{{"url", site.url() + "/article/wall"}, {"code", "LOGIN_REQUIRED"}}}));

  // The words "Sign in" and "Log in" stood only in the navigation and footer, which go.
  EXPECT_EQ(answers[2]["ok"], true) << dump_compact(answers[2]);
  EXPECT_EQ(answers[2]["access_mode"], "html");
  EXPECT_EQ(answers[2]["title"], "Deep Graphs");
  EXPECT_EQ(answers[2]["text"], "Deep Graphs\n" + ARTICLE);

  // Redirects to an unlisted loopback port and to a private address are refused in the
  // reader, and what the view still shows is not taken for their text.
  for (size_t i : {3u, 4u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i]["ok"], false) << dump_compact(answers[i]);
    EXPECT_EQ(answers[i]["code"], "NO_FULLTEXT");
    ASSERT_EQ(answers[i]["attempts"].size(), 1u);
  }
  EXPECT_EQ(unlisted.requests(), 0);
  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace mirandel::e2e
