// The libcurl client against a real loopback server.
#include "core/http_client.h"

#include <gtest/gtest.h>

#include "core/http_client_internal.h"
#include "core/url.h"
#include "fakes/fake_web_service.h"

namespace mirandel::http {
namespace {

using testing::CannedAnswer;
using testing::FakeWebService;

// Runs the HTTP client against a small web service on loopback, and checks the redirect rule and
// the JSON body parser on their own. A test registers answers by path, sends through get, post,
// send or stream_lines, then looks at the result and at the requests the service recorded. That
// record proves what went over the wire, and its emptiness proves that a refusal came before any
// request was sent. Failures arrive as HttpError with a kind, which the tests compare instead of
// message texts.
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
  // Form encoding turns the blank into "+", "/" into %2F, the comma into %2C and "ü" into its two
  // UTF-8 bytes, %C3%BC. The parameters keep the order in which they were given.
  EXPECT_EQ(requests[0].query, "q=deep+learning%2F%C3%BC&fields=a%2Cb&n=7");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("x-probe"), "1");
  // The client adds no User-Agent of its own; a caller that wants one has to pass it.
  EXPECT_FALSE(requests[0].has_header("user-agent"));
}

TEST_F(HttpClientTest, PostsBodyAndFollowsRedirects) {
  CannedAnswer moved;
  moved.status = 302;
  // The target is relative, so the client has to resolve it against the address that sent the
  // redirect.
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
    // An error status is thrown, yet the exception still carries the status and the body, so a
    // caller can read the service's own explanation.
    EXPECT_EQ(error.kind(), HttpError::Kind::Status);
    EXPECT_EQ(error.status(), 429);
    EXPECT_EQ(error.body(), R"({"error":"rate limited"})");
  }

  CannedAnswer slow;
  slow.body = "{}";
  // The delay is a hundred times the 0.3 second timeout passed below, so it is the client's limit
  // that ends the call.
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
    // The service lives just for this block. Its port was valid a moment ago and has no listener
    // afterwards, which gives a refused connection without guessing a free port number.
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
  // The three calls that follow use the same client object: a failed transfer must not leave state
  // behind that spoils the next one.
  EXPECT_THROW(client->get(service.base_url() + "/fail"), HttpError);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client->get(service.base_url() + "/ok").body, "[1,2]");
}

TEST_F(HttpClientTest, StreamsLinesAsTheyArrive) {
  // The text mixes CRLF and LF. Both endings are stripped, the blank line between events is
  // delivered as an empty line, and the rest after the last break is delivered when the stream
  // ends.
  service.answer_text("/stream", "text/event-stream", "data: one\r\n\r\ndata: two\nlast without break");
  std::vector<std::string> lines;
  Request request;
  request.url = service.base_url() + "/stream";
  client->stream_lines(request, [&](std::string_view line) {
    // The line is a view that does not own its characters, so the test keeps a copy.
    lines.emplace_back(line);
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"data: one", "", "data: two", "last without break"}));

  lines.clear();
  client->stream_lines(request, [&](std::string_view line) {
    lines.emplace_back(line);
    // Returning false is a normal end of the stream: the call returns and does not throw.
    return false;  // stop after the first line
  });
  EXPECT_EQ(lines, std::vector<std::string>{"data: one"});

  service.answer_text("/stream-fail", "text/plain", "no\nlines\n", 503);
  request.url = service.base_url() + "/stream-fail";
  lines.clear();
  // On an error status the body must not reach the callback, or its lines would be taken for data;
  // hence the empty list afterwards.
  EXPECT_THROW(client->stream_lines(request,
                                    [&](std::string_view line) {
                                      lines.emplace_back(line);
                                      return true;
                                    }),
               HttpError);
  EXPECT_TRUE(lines.empty());
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Sends a request that is expected to fail and returns the kind of the HttpError; other exceptions
// pass through. On success it records a test failure and returns Status merely to have a value, a
// kind that no caller here expects.
HttpError::Kind failure_kind(HttpClient& client, const Request& request) {
  try {
    client.send(request);
  } catch (const HttpError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no failure: " << full_url(request);
  return HttpError::Kind::Status;
}

// The target goes into Location unchanged, so tests can pass relative, absolute or oddly written
// addresses.
CannedAnswer redirect_to(const std::string& target, int status = 302) {
  CannedAnswer moved;
  moved.status = status;
  moved.headers = {{"Location", target}};
  return moved;
}

TEST(RedirectPolicy, ServiceRedirectsStayOnTheOriginOrGoToPublicHttps) {
  // Both the start of the request and the current hop matter. From an HTTPS mirror a step down to
  // the HTTP origin is refused, although the origin itself may redirect within its own address.
  struct Case {
    const char* origin;
    const char* from;  // nullptr: still at the origin
    const char* to;
    Reach reach;
    bool allowed;
  };
  const char* loopback = "http://127.0.0.1:8080/works";
  const char* api = "https://api.crossref.org/works";
  const Case cases[] = {
      {loopback, nullptr, "http://127.0.0.1:8080/final", Reach::Service, true},
      {loopback, nullptr, "https://api.example.org/x", Reach::Service, true},
      {loopback, nullptr, "https://127.0.0.1:9443/x", Reach::Service, true},   // the origin's own host
      {loopback, nullptr, "http://api.example.org/x", Reach::Service, false},  // plain HTTP elsewhere
      {loopback, nullptr, "http://127.0.0.1:9090/x", Reach::Service, false},   // another local service
      {loopback, nullptr, "http://localhost:8080/x", Reach::Service, false},
      {loopback, nullptr, "https://10.0.0.5/x", Reach::Service, false},
      {loopback, nullptr, "https://[::1]/x", Reach::Service, false},
      {loopback, nullptr, "https://db.localhost/x", Reach::Service, false},
      {loopback, nullptr, "https://2130706433/x", Reach::Service, false},
      {loopback, nullptr, "https://user@api.example.org/x", Reach::Service, false},
      {loopback, nullptr, "https://api.example.org\\@10.0.0.5/x", Reach::Service, false},
      {loopback, nullptr, "ftp://api.example.org/x", Reach::Service, false},
      {loopback, nullptr, "file:///etc/passwd", Reach::Service, false},
      {loopback, "https://mirror.example.org/b", "http://127.0.0.1:8080/c", Reach::Service, false},  // down to HTTP
      {api, nullptr, "https://api.crossref.org/v2/works", Reach::Service, true},
      {api, nullptr, "https://mirror.example.org/works", Reach::Service, true},
      {api, nullptr, "http://api.crossref.org/works", Reach::Service, false},
      {api, nullptr, "https://127.0.0.1/works", Reach::Service, false},
      {api, nullptr, "https://192.168.1.1/works", Reach::Service, false},
      {"https://papers.example.org/a", nullptr, "https://cdn.example.net/p.pdf", Reach::PublicOnly, true},
      {"http://papers.example.org/a", nullptr, "http://cdn.example.net/p.pdf", Reach::PublicOnly, true},
      {"https://papers.example.org/a", nullptr, "http://cdn.example.net/p.pdf", Reach::PublicOnly, false},
      {"http://127.0.0.1:8080/a", nullptr, "http://127.0.0.1:8080/b", Reach::PublicOnly, false},
      {"https://papers.example.org/a", nullptr, "https://printer.local/p.pdf", Reach::PublicOnly, false},
      {"https://papers.example.org/a", nullptr, "https://[fe80::1]/p.pdf", Reach::PublicOnly, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redirect_allowed(c.origin, c.from ? c.from : c.origin, c.to, c.reach), c.allowed)
        << c.origin << " -> " << c.to;
  }
}

TEST_F(HttpClientTest, FollowsOnlyRedirectsThePolicyAllows) {
  // The second service has the same host but another port, which makes it a different origin.
  FakeWebService other;
  other.answer_text("/final", "text/plain", "elsewhere");
  service.answer_text("/final", "text/plain", "arrived");
  service.answer("/same", redirect_to(service.base_url() + "/final"));
  EXPECT_EQ(client->get(service.base_url() + "/same").body, "arrived");

  const std::string port = std::to_string(service.port());
  // The targets differ from the origin by port, by host name, by scheme and address, and by a
  // backslash that makes the host ambiguous.
  for (const std::string& target :
       {other.base_url() + "/final", "http://localhost:" + port + "/final", "https://127.0.0.2:" + port + "/final",
        "http://evil.example\\@127.0.0.1:" + port + "/final"}) {
    service.answer("/away", redirect_to(target));
    Request request;
    request.url = service.base_url() + "/away";
    EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::Refused) << target;
  }
  // The one request comes from /same above. The refused targets have added none, so the refusal
  // happens before the client connects.
  EXPECT_EQ(service.requests_to("/final").size(), 1u);
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, RedirectedPostContinuesAsGetAndLoopsEnd) {
  // Status 303 asks for the next address to be fetched with GET, so the method changes and the
  // body is dropped.
  service.answer("/submit", redirect_to("/done", 303));
  service.answer_text("/done", "text/plain", "done");
  EXPECT_EQ(client->post(service.base_url() + "/submit", "x=1").body, "done");
  auto done = service.requests_to("/done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].method, "GET");
  EXPECT_EQ(done[0].body, "");

  service.answer("/loop", redirect_to("/loop"));
  Request request;
  request.url = service.base_url() + "/loop";
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::Connection);
  // The first request plus MAX_REDIRECTS followed ones are sent; the redirect in the last answer
  // is the one that ends the call.
  EXPECT_EQ(service.requests_to("/loop").size(), static_cast<size_t>(MAX_REDIRECTS + 1));
}

TEST_F(HttpClientTest, PublicOnlyRequestsRefuseLocalAddresses) {
  service.answer_text("/paper.pdf", "application/pdf", "%PDF");
  Request request;
  request.url = service.base_url() + "/paper.pdf";
  request.reach = Reach::PublicOnly;
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::Refused);

  // A public-looking name that resolves to this machine.
  const std::string port = std::to_string(service.port());
  auto resolving = make_curl_client({"papers.example.org:" + port + ":127.0.0.1"});
  request.url = "http://papers.example.org:" + port + "/paper.pdf";
  EXPECT_EQ(failure_kind(*resolving, request), HttpError::Kind::Refused);
  EXPECT_TRUE(service.requests().empty());

  request.reach = Reach::Service;  // the same name is reached when the address is not checked
  EXPECT_EQ(resolving->send(request).body, "%PDF");
}

TEST_F(HttpClientTest, PublicOnlyRequestsReachOnlyListedTestOrigins) {
  service.answer_text("/paper.pdf", "application/pdf", "%PDF");
  // This target is on loopback too, but its port differs from the one listed below.
  service.answer("/elsewhere", redirect_to("http://127.0.0.1:1/paper.pdf"));
  const std::string port = std::to_string(service.port());
  url::allow_test_origins("http://127.0.0.1:" + port);
  Request request;
  request.reach = Reach::PublicOnly;
  request.url = service.base_url() + "/paper.pdf";
  EXPECT_EQ(client->send(request).body, "%PDF");
  // Listed by number only: the same port under another loopback name stays refused, and so
  // does a redirect to a loopback port that is not listed.
  request.url = "http://localhost:" + port + "/paper.pdf";
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::Refused);
  request.url = service.base_url() + "/elsewhere";
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::Refused);
  // Withdraws the listing, and the address fetched at first is refused again. The list belongs to
  // neither the client nor the request, so leaving it filled would affect later tests in the same
  // process.
  url::allow_test_origins("");
  request.url = service.base_url() + "/paper.pdf";
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::Refused);
}

TEST_F(HttpClientTest, CutsBodiesAtTheCap) {
  CannedAnswer endless;
  endless.content_type = "application/octet-stream";  // the fake compresses text, slowly piece by piece
  endless.body = std::string(64 * 1024, 'x');
  endless.endless = true;
  service.answer("/endless", endless);
  Request request;
  request.url = service.base_url() + "/endless";
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::TooLarge);  // the default cap
  // The cap is larger than one 65536-byte body and smaller than two, so data that fits at first
  // still has to be cut once more arrives.
  request.max_body_bytes = 100 * 1000;
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::TooLarge);

  // Text goes over the wire compressed (a few kilobytes); the cap counts what it unpacks to.
  service.answer_text("/packed", "text/plain", std::string(2 * 1000 * 1000, 'a'));
  request.url = service.base_url() + "/packed";
  request.max_body_bytes = 1000 * 1000;
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::TooLarge);
  // The cap is now exactly the unpacked size, which is still accepted: the limit is inclusive.
  request.max_body_bytes = 2 * 1000 * 1000;
  EXPECT_EQ(client->send(request).body.size(), 2u * 1000 * 1000);

  CannedAnswer lines = endless;
  lines.content_type = "text/event-stream";
  // One line is 11 bytes and one body 11000, so several bodies fit under the 65536-byte cap. Lines
  // therefore reach the callback before the cut, which the count at the end confirms.
  lines.body = repeated("data: more\n", 1000);
  service.answer("/events", lines);
  request.url = service.base_url() + "/events";
  request.max_body_bytes = 64 * 1024;
  size_t seen = 0;
  try {
    client->stream_lines(request, [&](std::string_view) {
      ++seen;
      return true;
    });
    FAIL() << "an endless stream must be cut";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::TooLarge);
  }
  EXPECT_GT(seen, 0u);
}

TEST_F(HttpClientTest, TotalLimitCutsATricklingAnswerButNotAStream) {
  CannedAnswer trickle;
  trickle.content_type = "text/event-stream";
  trickle.body = "data: tick\n";
  trickle.endless = true;
  trickle.piece_interval_seconds = 0.05;
  service.answer("/trickle", trickle);
  Request request;
  request.url = service.base_url() + "/trickle";
  request.timeout_seconds = 5.0;
  // Something arrives about every 0.05 seconds, far inside the 5 second timeout, so only the total
  // limit can end this request.
  request.total_seconds = 0.3;
  EXPECT_EQ(failure_kind(*client, request), HttpError::Kind::Timeout);

  // Twelve pieces take longer than the total limit; a stream may last as long as it sends.
  size_t seen = 0;
  client->stream_lines(request, [&](std::string_view line) {
    EXPECT_EQ(line, "data: tick");
    // The twelfth line makes this false and ends the stream. At 0.05 seconds apiece that is over
    // half a second, past the 0.3 second total limit that the same request still carries.
    return ++seen < 12;
  });
  EXPECT_EQ(seen, 12u);
}

TEST(ParseJsonBody, RefusesInvalidUtf8AndMalformedJson) {
  EXPECT_EQ(parse_json_body(R"({"t":"é"})")["t"], "é");
  // The brackets balance and the text is valid JSON, so the depth alone is what gets refused.
  EXPECT_THROW(parse_json_body(std::string(100000, '[') + std::string(100000, ']')), DecodeError);
  EXPECT_THROW(parse_json_body("{\"t\":\"\xff\"}"), DecodeError);
  EXPECT_THROW(parse_json_body("{\"t\":"), DecodeError);
  // An empty body is an error as well, not a null value.
  EXPECT_THROW(parse_json_body(""), DecodeError);
}

}  // namespace
}  // namespace mirandel::http
