// The service's HTTP face: who may call it, what it refuses, and the envelope on every path.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "service_harness.h"
#include "support/slow_clients.h"

namespace mirandel::backend_service::testing {
namespace {

// Tells whether an answer is a proper refusal: success is false and the error has a message that
// is not empty. The is_object() check comes first because to_answer() turns a body that is not
// JSON into null, and the && chain then stops before any key is read.
bool has_error_envelope(const Answer& answer) {
  return answer.json.is_object() && answer.json["success"] == false && answer.json["error"].is_object() &&
         answer.json["error"]["message"].is_string() && !answer.json["error"]["message"].get<std::string>().empty();
}

TEST(BackendHealth, AnswersHealthyWithTheCapabilityTheProgramRequires) {
  ServiceHarness harness;
  Answer health = harness.get("/health");
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(health.json["healthy"], true);
  const Json& capabilities = health.json["capabilities"];
  // The search below needs a list, so a wrong type ends the test here.
  ASSERT_TRUE(capabilities.is_array());
  EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), Json("knowledge.detailed_map")), capabilities.end());
  // The harness starts on a fresh data folder and no model is configured in this test, hence
  // offline.
  EXPECT_EQ(health.json["mode"], "offline");
}

TEST(BackendHealth, LocalhostNameWithTheServedPortIsAccepted) {
  ServiceHarness harness;
  httplib::Headers headers = {{"Host", "localhost:" + std::to_string(harness.port())}};
  Answer health = ServiceHarness::to_answer(harness.client().Get("/health", headers));
  EXPECT_EQ(health.status, 200);
}

// Another local user can connect to the port too: only the holder of the data folder's secret
// is answered, and only the health check is open to anyone.
TEST(BackendRefusals, RequestsWithoutTheSharedSecretAreRefused) {
  ServiceHarness harness;
  // A well-formed bearer value that differs from the harness's secret.
  std::string other = std::string(64, 'a');
  std::string upper = harness.secret();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  // Each refused case changes one thing about a valid header: its value, letter case, length,
  // scheme or number. In "a second header" the right secret is sent along with a wrong one, and
  // the request is still refused. The last case is the control: it shows that the path answers 200
  // once the header is right.
  std::vector<Case> cases = {
      {"no authorization", {}, 401},
      {"another secret", {{"Authorization", "Bearer " + other}}, 401},
      {"the secret in capitals", {{"Authorization", "Bearer " + upper}}, 401},
      {"the secret cut short", {{"Authorization", "Bearer " + harness.secret().substr(0, 63)}}, 401},
      {"another scheme", {{"Authorization", "Basic " + harness.secret()}}, 401},
      {"a second header", {{"Authorization", "Bearer " + harness.secret()}, {"Authorization", "Bearer " + other}}, 401},
      {"the secret", {{"Authorization", "Bearer " + harness.secret()}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // stranger() adds no secret of its own, so the request carries just the headers of the case.
    Answer answer = ServiceHarness::to_answer(harness.stranger().Get("/api/v1/settings/ai", c.headers));
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 401) {
      EXPECT_TRUE(has_error_envelope(answer)) << answer.body;
      // The message is the same for every refused case, whatever was wrong with the header.
      EXPECT_EQ(answer.json["error"]["message"], "请求未获授权");
    }
  }
  // The stream path must refuse with a plain 401 status before it starts any event stream.
  Answer stream = ServiceHarness::to_answer(
      harness.stranger().Post("/api/v1/chat/stream", R"({"message":"hi"})", "application/json"));
  EXPECT_EQ(stream.status, 401);
  EXPECT_EQ(ServiceHarness::to_answer(harness.stranger().Get("/health")).status, 200);
}

// The program asks the service to prove it holds the secret before it sends anything else.
TEST(BackendHealth, ProvesTheSecretForAWellFormedNonceOnly) {
  ServiceHarness harness;
  // A well-formed nonce is 32 lowercase hex digits.
  std::string nonce = "00112233445566778899aabbccddeeff";
  Answer proven = ServiceHarness::to_answer(harness.stranger().Get("/health?nonce=" + nonce));
  ASSERT_EQ(proven.status, 200);
  // The proof is the HMAC of the nonce keyed with the secret, in hex. A client without the secret
  // gets it too, since it does not reveal the key.
  EXPECT_EQ(proven.json["proof"], secret::hmac_sha256_hex(harness.secret(), nonce));
  EXPECT_TRUE(secret::proof_matches(harness.secret(), nonce, proven.json["proof"].get<std::string>()));
  // In order: empty, capital letters, too short at 4 digits, too long at 34, and two characters
  // that are not hex.
  for (const std::string& bad : std::vector<std::string>{"", "00112233445566778899AABBCCDDEEFF", "0011", nonce + "00",
                                                         "zz112233445566778899aabbccddeeff"}) {
    SCOPED_TRACE(bad);
    Answer answer = ServiceHarness::to_answer(harness.stranger().Get("/health?nonce=" + bad));
    // A malformed nonce is no error: the health answer comes as usual, only without a proof.
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.json.contains("proof"));
  }
}

// A page in the user's browser must not reach the service, by another host name (DNS
// rebinding) or by a form post.
TEST(BackendRefusals, ForeignHostsAndNonJsonBodiesAreRefusedWithAnEnvelope) {
  // The requests below go through client(), which carries the right secret, so a 403 or 415 comes
  // from the host, origin or content type and not from authorization.
  ServiceHarness harness;
  std::string port = std::to_string(harness.port());
  struct Case {
    std::string name;
    std::string host;  // empty: the client's own
    std::string content_type;
    std::string body;
    int status;
    std::string origin = "";  // an Origin header when not empty
  };
  std::vector<Case> cases = {
      {"cross-origin page", "", "application/json", "{}", 403, "http://127.0.0.1:" + port},
      {"opaque origin", "", "application/json", "{}", 403, "null"},
      {"rebound name", "evil.example:" + port, "application/json", "{}", 403},
      {"other port", "127.0.0.1:1", "application/json", "{}", 403},
      {"no port", "127.0.0.1", "application/json", "{}", 403},
      {"form post", "", "application/x-www-form-urlencoded", "query=a", 415},
      {"plain text", "", "text/plain", "{\"query\":\"a\"}", 415},
      {"multipart", "", "multipart/form-data; boundary=x", "--x--", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // The header is added only when the case names a host; otherwise the client sends its own,
    // correct one.
    if (!c.host.empty()) headers.emplace("Host", c.host);
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    Answer answer = ServiceHarness::to_answer(
        harness.client().Post("/api/v1/papers/expand-query", headers, c.body, c.content_type.c_str()));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(has_error_envelope(answer)) << answer.body;
  }
  // The health probe is as guarded as the rest.
  Answer health = ServiceHarness::to_answer(harness.client().Get("/health", {{"Host", "evil.example:" + port}}));
  EXPECT_EQ(health.status, 403);
}

TEST(BackendRefusals, BadBodiesAnswerAClearErrorNeverACrash) {
  ServiceHarness harness;
  // The brackets are balanced, so the value is valid JSON and only its depth can be the reason for
  // the refusal. Inside the object it nests 201 levels.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  std::string deep_object = "{\"query\":" + deep + "}";
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    int status;
  };
  // A question made only of spaces counts as missing. The two image cases part text that cannot be
  // decoded from text that decodes to something other than an image. "unknown path" sends a good
  // body, so the 404 comes from the path alone.
  std::vector<Case> cases = {
      {"not json", "/api/v1/papers/expand-query", "{query", 400},
      {"array", "/api/v1/papers/expand-query", "[1,2]", 400},
      {"too deep", "/api/v1/papers/expand-query", deep_object, 400},
      {"missing query", "/api/v1/papers/expand-query", "{}", 400},
      {"unknown path", "/api/v1/nothing", "{}", 404},
      {"chat without question", "/api/v1/chat", "{\"message\":\"  \"}", 400},
      {"stream without question", "/api/v1/chat/stream", "{}", 400},
      {"image not base64", "/api/v1/knowledge/recognize-image", "{\"image_base64\":\"***\"}", 400},
      {"image not an image", "/api/v1/knowledge/recognize-image", "{\"image_base64\":\"aGVsbG8=\"}", 400},
      {"compare one paper", "/api/v1/knowledge/compare", "{\"papers\":[{\"title\":\"a\"}]}", 400},
      {"revise without reason", "/api/v1/project/blueprint/revise", "{\"blueprint\":{}}", 400},
      {"settings not an object", "/api/v1/settings/ai", "[]", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings are written with PUT, while the other paths take POST; the wrong method would not
    // reach the body checks.
    auto result = c.path == "/api/v1/settings/ai" ? harness.client().Put(c.path.c_str(), c.body, "application/json")
                                                  : harness.client().Post(c.path.c_str(), c.body, "application/json");
    Answer answer = ServiceHarness::to_answer(result);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(has_error_envelope(answer)) << answer.body;
  }
  // An unknown path gets the same envelope for GET as for POST.
  Answer unknown = harness.get("/api/v1/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(has_error_envelope(unknown));
}

TEST(BackendRefusals, BodyOverTheLimitIsRefusedWithAnEnvelope) {
  ServiceHarness harness;
  // The text alone is one byte over the limit, and the JSON around it is valid, so size is the
  // only reason to refuse.
  std::string huge = "{\"text\":\"" + std::string(MAX_BODY_BYTES + 1, 'a') + "\"}";
  Answer answer = ServiceHarness::to_answer(harness.client().Post("/api/v1/web/process", huge, "application/json"));
  EXPECT_EQ(answer.status, 413);
  EXPECT_TRUE(has_error_envelope(answer)) << answer.body;
}

// Connections that trickle their headers and never finish them hold no server thread: the
// program's own requests are still answered.
TEST(BackendConnections, SlowClientsDoNotKeepRequestsWaiting) {
  ServiceHarness harness;
  mirandel::testing::SlowClients slow(harness.port(), 40);
  // Without this wait the health request could be answered before the 40 connections exist, and
  // the test would prove nothing.
  slow.wait_until_all_connected();
  httplib::Client patient = harness.client();
  // Five seconds replace the 60-second read timeout of the harness client, so a blocked server
  // fails the test soon. A timeout gives an empty result, which to_answer() turns into status 0,
  // and the check below then fails.
  patient.set_connection_timeout(5, 0);
  patient.set_read_timeout(5, 0);
  patient.set_write_timeout(5, 0);
  Answer health = ServiceHarness::to_answer(patient.Get("/health"));
  EXPECT_EQ(health.status, 200);
}

}  // namespace
}  // namespace mirandel::backend_service::testing
