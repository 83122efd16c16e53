// The libcurl client against a real loopback server.
#include "core/http_client.h"

#include <gtest/gtest.h>

#include "fakes/fake_web_service.h"

namespace mirandel::http {
namespace {

using testing::CannedAnswer;
using testing::FakeWebService;

class HttpClientTest : public ::testing::Test {
 protected:
  FakeWebService service;
  std::shared_ptr<HttpClient> client = default_http_client();
};

TEST_F(HttpClientTest, SendsFormEncodedQueryAndHeaders) {
  service.answer_json("/works", R"({"ok": true})");
  Response response =
      client->get(service.base_url() + "/works", {{"q", "deep learning/ü"}, {"fields", "a,b"}, {"n", "7"}},
                  {{"Accept", "application/json"}, {"X-Probe", "1"}}, 2.0);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(parse_json_body(response.body)["ok"], true);
  auto requests = service.requests_to("/works");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "q=deep+learning%2F%C3%BC&fields=a%2Cb&n=7");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("x-probe"), "1");
  EXPECT_FALSE(requests[0].has_header("user-agent"));
}

TEST_F(HttpClientTest, PostsBodyAndFollowsRedirects) {
  CannedAnswer moved;
  moved.status = 302;
  moved.headers = {{"Location", "/final"}};
  service.answer("/start", moved);
  service.answer_text("/final", "text/plain", "arrived");
  EXPECT_EQ(client->get(service.base_url() + "/start").body, "arrived");

  service.answer_json("/echo", "{}");
  client->post(service.base_url() + "/echo", R"({"x":1})", {{"Content-Type", "application/json"}});
  auto posted = service.requests_to("/echo");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(posted[0].body, R"({"x":1})");
}

TEST_F(HttpClientTest, ReportsStatusTimeoutAndConnectionFailures) {
  service.answer_json("/limited", R"({"error":"rate limited"})", 429);
  try {
    client->get(service.base_url() + "/limited");
    FAIL() << "a 429 must fail";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::Status);
    EXPECT_EQ(error.status(), 429);
    EXPECT_EQ(error.body(), R"({"error":"rate limited"})");
  }

  CannedAnswer slow;
  slow.body = "{}";
  slow.delay_seconds = 30;
  service.answer("/slow", slow);
  try {
    client->get(service.base_url() + "/slow", {}, {}, 0.3);
    FAIL() << "a silent server must time out";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::Timeout);
  }

  int closed_port = 0;
  {
    FakeWebService gone;
    closed_port = gone.port();
  }
  try {
    client->get("http://127.0.0.1:" + std::to_string(closed_port) + "/x", {}, {}, 2.0);
    FAIL() << "nothing listens there";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::Connection);
  }
}

TEST_F(HttpClientTest, ReusesTheClientAfterFailures) {
  service.answer_json("/fail", "{}", 500);
  service.answer_json("/ok", R"([1,2])");
  EXPECT_THROW(client->get(service.base_url() + "/fail"), HttpError);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client->get(service.base_url() + "/ok").body, "[1,2]");
}

TEST_F(HttpClientTest, StreamsLinesAsTheyArrive) {
  service.answer_text("/stream", "text/event-stream", "data: one\r\n\r\ndata: two\nlast without break");
  std::vector<std::string> lines;
  Request request;
  request.url = service.base_url() + "/stream";
  client->stream_lines(request, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"data: one", "", "data: two", "last without break"}));

  lines.clear();
  client->stream_lines(request, [&](std::string_view line) {
    lines.emplace_back(line);
    return false;  // stop after the first line
  });
  EXPECT_EQ(lines, std::vector<std::string>{"data: one"});

  service.answer_text("/stream-fail", "text/plain", "no\nlines\n", 503);
  request.url = service.base_url() + "/stream-fail";
  lines.clear();
  EXPECT_THROW(client->stream_lines(request,
                                    [&](std::string_view line) {
                                      lines.emplace_back(line);
                                      return true;
                                    }),
               HttpError);
  EXPECT_TRUE(lines.empty());
}

TEST(ParseJsonBody, RefusesInvalidUtf8AndMalformedJson) {
  EXPECT_EQ(parse_json_body(R"({"t":"é"})")["t"], "é");
  EXPECT_THROW(parse_json_body("{\"t\":\"\xff\"}"), DecodeError);
  EXPECT_THROW(parse_json_body("{\"t\":"), DecodeError);
  EXPECT_THROW(parse_json_body(""), DecodeError);
}

}  // namespace
}  // namespace mirandel::http
