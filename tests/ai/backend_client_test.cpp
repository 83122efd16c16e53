// The AI service client against a fake service on 127.0.0.1: what each operation sends, the
// clamps and chat rules, every failure message, the health probe and the event stream.
#include "ai/backend_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/backend_secret.h"
#include "core/paths.h"
#include "fakes/fake_ai_service.h"
#include "support/temp_dir.h"

namespace mirandel::ai {
namespace {

using mirandel::testing::AiAnswer;
using mirandel::testing::FakeAiService;
using mirandel::testing::ScopedEnv;
using mirandel::testing::StreamPiece;

// A port where nothing listens: a fake service's, after it stopped.
int closed_port() {
  // The port is read while the service still holds it, and the destructor frees it as the function
  // returns. Nothing reserves the number afterwards, so callers use it right away.
  FakeAiService gone;
  return gone.port();
}

// Turns the outcome of a call into text that EXPECT_EQ can compare. A call that does not fail
// yields the marker at the end, which matches no expected message. An exception of another type is
// not caught here and fails the test by itself.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const BackendClientError& error) {
    return error.what();
  }
  return "<no BackendClientError>";
}

// Builds [{key: 0}, {key: 1}, ...]. Since the entries count up from 0, a list cut to its first n
// entries equals numbered(key, n), which is how the tests below tell a cut at the end from any
// other choice of entries.
Json numbered(const std::string& key, int count) {
  Json values = Json::array();
  for (int i = 0; i < count; ++i) values.push_back(Json{{key, i}});
  return values;
}

// ---- what each operation sends ------------------------------------------------------------

struct OperationCase {
  const char* name;
  const char* method;
  const char* path;
  // The generic lambdas take `auto& c`, which becomes a const BackendClient& here, so each
  // operation in the table has to be callable on a const client.
  std::function<void(const BackendClient&)> call;
  Json body;  // null: no body at all
};

TEST(BackendClientRequests, SendsEachOperationToItsPathWithItsKeysInOrder) {
  // Mixes value types to pin how fields become text: the number 2024 goes out as "2024", while
  // null, false and the absent journal each go out as "".
  const Json paper = {{"title", "T"}, {"authors", "A"}, {"year", 2024}, {"abstract", nullptr}, {"detail_url", false}};
  // 25 entries are more than the flashcard operation sends, which keeps the first 20, whereas the
  // detailed mind map sends all 25.
  const Json sources = numbered("id", 25);
  const Json blueprint = {{"title", "蓝图"}};
  // The rows also pin defaults and list limits. An empty language becomes zh-CN, card_count
  // defaults to 8 and flashcards_per_course to 6. compare_papers cuts 10 papers to 8, the learning
  // statement cuts 35 to 30, and the materials cut 12 courses to 10 and 31 papers to 30, but
  // review_papers passes all 9 on.
  const OperationCase cases[] = {
      {"summarize_paper", "POST", "/api/v1/papers/summarize", [&](auto& c) { c.summarize_paper(paper); },
       Json{{"title", "T"},
            {"authors", "A"},
            {"journal", ""},
            {"year", "2024"},
            {"abstract", ""},
            {"detail_url", ""},
            {"output_language", "zh-CN"}}},
      {"expand_paper_query", "POST", "/api/v1/papers/expand-query",
       [](auto& c) { c.expand_paper_query("深度学习", 3, ""); },
       Json{{"query", "深度学习"}, {"max_queries", 3}, {"output_language", "zh-CN"}}},
      {"expand_paper_query language", "POST", "/api/v1/papers/expand-query",
       [](auto& c) { c.expand_paper_query("q", 2, "en"); },
       Json{{"query", "q"}, {"max_queries", 2}, {"output_language", "en"}}},
      {"course_chat", "POST", "/api/v1/chat",
       [](auto& c) {
         // The history and the request id are empty here, so the expected body has neither key;
         // they are left out rather than sent as null or "".
         c.course_chat({"线性代数", "什么是秩？", "[S1] 秩", {}, ""});
       },
       Json{{"course_name", "线性代数"},
            {"message", "什么是秩？"},
            {"course_context", "[S1] 秩"},
            {"output_language", "zh-CN"}}},
      {"generate_flashcard_drafts", "POST", "/api/v1/chat/flashcards",
       [&](auto& c) { c.generate_flashcard_drafts("课", sources, 5, "req-1"); },
       Json{{"course_name", "课"}, {"sources", numbered("id", 20)}, {"count", 5}, {"request_id", "req-1"}}},
      {"get_ai_settings", "GET", "/api/v1/settings/ai", [](auto& c) { c.get_ai_settings(); }, Json()},
      {"save_ai_settings", "PUT", "/api/v1/settings/ai",
       [](auto& c) {
         c.save_ai_settings({{"model", "m"}});
       },
       Json{{"model", "m"}}},
      {"test_ai_settings", "POST", "/api/v1/settings/ai/test", [](auto& c) { c.test_ai_settings(); }, Json::object()},
      {"classify_knowledge", "POST", "/api/v1/knowledge/classify",
       [](auto& c) { c.classify_knowledge("课", numbered("source_id", 2)); },
       Json{{"course_name", "课"}, {"sources", numbered("source_id", 2)}}},
      {"generate_detailed_mind_map", "POST", "/api/v1/knowledge/detailed-map",
       [&](auto& c) { c.generate_detailed_mind_map("课", sources); },
       Json{{"course_name", "课"}, {"sources", sources}}},
      {"recognize_image", "POST", "/api/v1/knowledge/recognize-image", [](auto& c) { c.recognize_image("aGk="); },
       Json{{"image_base64", "aGk="}}},
      {"recognize_image prompt", "POST", "/api/v1/knowledge/recognize-image",
       [](auto& c) { c.recognize_image("aGk=", "公式"); }, Json{{"image_base64", "aGk="}, {"prompt", "公式"}}},
      {"classify_course_files", "POST", "/api/v1/knowledge/classify-files",
       [](auto& c) { c.classify_course_files("课", {"讲义"}, numbered("file_id", 1)); },
       Json{{"course_name", "课"}, {"folders", {"讲义"}}, {"files", numbered("file_id", 1)}}},
      {"review_papers", "POST", "/api/v1/knowledge/review", [](auto& c) { c.review_papers(numbered("title", 9)); },
       Json{{"papers", numbered("title", 9)}, {"focus", ""}}},
      {"compare_papers", "POST", "/api/v1/knowledge/compare",
       [](auto& c) { c.compare_papers(numbered("paper_id", 10), "方法", "哪个更好？"); },
       Json{{"papers", numbered("paper_id", 8)}, {"focus", "方法"}, {"question", "哪个更好？"}}},
      {"web_process", "POST", "/api/v1/web/process", [](auto& c) { c.web_process("课", "", "正文"); },
       Json{{"course_name", "课"}, {"title", ""}, {"text", "正文"}, {"card_count", 8}}},
      {"document_process", "POST", "/api/v1/document/process",
       [](auto& c) { c.document_process("a.pdf", "正文", false); },
       Json{{"file_name", "a.pdf"}, {"text", "正文"}, {"enable_web_search", false}}},
      {"create_project_blueprint", "POST", "/api/v1/project/blueprint",
       [](auto& c) {
         // This brief is the request body itself, with no key around it, unlike the learning
         // statement below, which nests it under "brief".
         c.create_project_blueprint({{"goal", "学会"}, {"level", 2}});
       },
       Json{{"goal", "学会"}, {"level", 2}}},
      {"revise_project_blueprint", "POST", "/api/v1/project/blueprint/revise",
       [&](auto& c) { c.revise_project_blueprint(blueprint, "太难"); },
       Json{{"blueprint", blueprint}, {"reason", "太难"}}},
      {"generate_learning_statement", "POST", "/api/v1/project/learning-statement",
       [&](auto& c) {
         c.generate_learning_statement({{"goal", "g"}}, blueprint, numbered("id", 35));
       },
       Json{{"brief", {{"goal", "g"}}}, {"blueprint", blueprint}, {"papers", numbered("id", 30)}}},
      {"generate_project_materials", "POST", "/api/v1/project/materials",
       [](auto& c) { c.generate_project_materials("", numbered("title", 12), numbered("id", 31)); },
       Json{{"purpose", ""},
            {"courses", numbered("title", 10)},
            {"papers", numbered("id", 30)},
            {"flashcards_per_course", 6}}},
  };
  for (const OperationCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh service for each row keeps the recorded requests apart. Several rows share a path,
    // so the count of one below would not hold on a shared service.
    FakeAiService service;
    // The answer has to be in place before the call: without a successful envelope the client
    // throws, and the remaining rows would not run.
    service.answer_data(test.path, {{"ok", 1}});
    BackendClient client(service.base_url(), 5);
    test.call(client);
    auto requests = service.requests_to(test.path);
    // ASSERT rather than EXPECT, because the next lines index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, test.method);
    // The content type is expected even on the GET that has no body. The health probe differs and
    // leaves it out.
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    // A null Json stands for an empty body, which is not the same as Json::object():
    // test_ai_settings has to send the two characters {}.
    if (test.body.is_null()) {
      EXPECT_EQ(requests[0].body, "");
    } else {
      // Comparing the dumped text lets the order of the keys take part, as well as the type of
      // each value: "2024" in quotes does not match 2024.
      EXPECT_EQ(dump_compact(service.last_body(test.path)), dump_compact(test.body));
    }
  }
}

TEST(BackendClientRequests, ReturnsTheWholeEnvelope) {
  FakeAiService service;
  // The second argument becomes the envelope's "data" and the third its "meta". The client hands
  // both back without unwrapping, so callers read the answer through ["data"].
  service.answer_data("/api/v1/chat", {{"answer", "秩是……"}}, {{"request_id", "r-7"}, {"model", "m"}});
  BackendClient client(service.base_url(), 5);
  Json envelope = client.course_chat({"课", "问", "", {}, ""});
  EXPECT_EQ(envelope["data"]["answer"], "秩是……");
  EXPECT_EQ(envelope["meta"]["request_id"], "r-7");
  EXPECT_EQ(envelope["meta"]["model"], "m");
}

TEST(BackendClientRequests, WritesNonAsciiTextAsItIs) {
  FakeAiService service;
  service.answer_data("/api/v1/chat", {});
  BackendClient client(service.base_url(), 5);
  client.course_chat({"线性代数", "秩", "", {}, ""});
  EXPECT_NE(service.requests_to("/api/v1/chat")[0].body.find("线性代数"), std::string::npos);
}

TEST(BackendClientAddress, DropsTrailingSlashesSoPathsHaveNoDoubleSlash) {
  FakeAiService service;
  service.answer_data("/api/v1/settings/ai", {});
  // Joined as it stands, this address would give paths that start with "////api". The client
  // strips all three slashes when it is built, so base_url() already shows the short form.
  BackendClient client(service.base_url() + "///", 5);
  EXPECT_EQ(client.base_url(), service.base_url());
  client.get_ai_settings();
  for (const auto& request : service.requests()) EXPECT_EQ(request.path.find("//"), std::string::npos);
  EXPECT_EQ(service.requests_to("/api/v1/settings/ai").size(), 1u);
}

TEST(BackendClientAddress, FallsBackToTheEnvironmentThenToTheDefaultAddress) {
  {
    // The inner block ends this setting before the empty one is tried. Within it the variable is
    // used when no address is given, also without its trailing slash, and an explicit address wins
    // over it.
    ScopedEnv env("MIRANDEL_BACKEND_URL", "http://127.0.0.1:9123/");
    EXPECT_EQ(BackendClient("", 60).base_url(), "http://127.0.0.1:9123");
    EXPECT_EQ(BackendClient("http://127.0.0.1:7000", 60).base_url(), "http://127.0.0.1:7000");
  }
  // A variable that is set but empty counts as not set, so the default address applies.
  ScopedEnv env("MIRANDEL_BACKEND_URL", "");
  EXPECT_EQ(BackendClient("", 60).base_url(), "http://127.0.0.1:8010");
}

TEST(BackendClientAddress, RefusesAServiceOffThisMachine) {
  // With nothing listening, a loopback address fails as unreachable. That message shows the
  // address passed the loopback check and a connection was tried, so the accepted rows need no
  // running service.
  const int port = closed_port();
  struct AddressCase {
    std::string url;
    bool loopback;
  };
  const AddressCase cases[] = {
      {"http://127.0.0.1:" + std::to_string(port), true},
      {"http://127.0.0.2:" + std::to_string(port), true},
      {"http://localhost:" + std::to_string(port), true},
      {"http://[::1]:" + std::to_string(port), true},
      {"http://192.168.1.20:8010", false},
      {"http://10.0.0.1:8010", false},
      {"http://0.0.0.0:8010", false},
      {"http://example.com:8010", false},
      {"http://127.0.0.1.example.com:8010", false},
      {"not a url", false},
  };
  for (const AddressCase& test : cases) {
    SCOPED_TRACE(test.url);
    // Building a client with a refused address does not throw; the refusal comes with the first
    // call.
    BackendClient client(test.url, 1);
    EXPECT_EQ(failure_of([&] { client.get_ai_settings(); }),
              test.loopback ? BACKEND_UNREACHABLE_MESSAGE : BACKEND_NOT_LOOPBACK_MESSAGE);
    // The stream has to apply the same rule as the plain operations. The health probe applies it
    // too but reports the refusal as an empty object instead of throwing.
    if (!test.loopback) {
      EXPECT_EQ(failure_of([&] {
                  client.course_chat_stream({"课", "问", "", {}, ""}, [](auto&) { return true; });
                }),
                BACKEND_NOT_LOOPBACK_MESSAGE);
      EXPECT_EQ(client.health_info(), Json::object());
    }
  }
}

// ---- clamps, history and request ids ---------------------------------------------------------

struct ClampCase {
  const char* name;
  const char* path;
  const char* key;
  std::function<void(const BackendClient&)> call;
  // The number expected in the body once the argument has been converted and clamped.
  int sent;
};

TEST(BackendClientClamps, SendsCountsWithinTheirBounds) {
  // The bounds shown are 1 to 5 for max_queries, 1 to 30 for card_count, 3 to 15 for
  // flashcards_per_course and 1 to 20 for count. Fractions are cut, so 2.9 becomes 2, and the text
  // " 4 " is read as 4. For count alone, 0, "" and null mean the default of 10, while -3 is a real
  // number and is raised to 1; max_queries 0 is raised to 1 instead.
  const ClampCase cases[] = {
      {"max_queries 0", "/api/v1/papers/expand-query", "max_queries", [](auto& c) { c.expand_paper_query("q", 0); }, 1},
      {"max_queries 9", "/api/v1/papers/expand-query", "max_queries", [](auto& c) { c.expand_paper_query("q", 9); }, 5},
      {"max_queries 2.9", "/api/v1/papers/expand-query", "max_queries", [](auto& c) { c.expand_paper_query("q", 2.9); },
       2},
      {"max_queries text", "/api/v1/papers/expand-query", "max_queries",
       [](auto& c) { c.expand_paper_query("q", " 4 "); }, 4},
      {"card_count 50", "/api/v1/web/process", "card_count", [](auto& c) { c.web_process("c", "t", "x", 50); }, 30},
      {"card_count -2", "/api/v1/web/process", "card_count", [](auto& c) { c.web_process("c", "t", "x", -2); }, 1},
      {"flashcards_per_course 1", "/api/v1/project/materials", "flashcards_per_course",
       [](auto& c) { c.generate_project_materials("p", Json::array(), Json::array(), 1); }, 3},
      {"flashcards_per_course 40", "/api/v1/project/materials", "flashcards_per_course",
       [](auto& c) { c.generate_project_materials("p", Json::array(), Json::array(), 40); }, 15},
      {"count 0", "/api/v1/chat/flashcards", "count",
       [](auto& c) { c.generate_flashcard_drafts("c", Json::array(), 0); }, 10},
      {"count empty", "/api/v1/chat/flashcards", "count",
       [](auto& c) { c.generate_flashcard_drafts("c", Json::array(), ""); }, 10},
      {"count null", "/api/v1/chat/flashcards", "count",
       [](auto& c) { c.generate_flashcard_drafts("c", Json::array(), nullptr); }, 10},
      {"count 25", "/api/v1/chat/flashcards", "count",
       [](auto& c) { c.generate_flashcard_drafts("c", Json::array(), 25); }, 20},
      {"count -3", "/api/v1/chat/flashcards", "count",
       [](auto& c) { c.generate_flashcard_drafts("c", Json::array(), -3); }, 1},
  };
  for (const ClampCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAiService service;
    service.answer_data(test.path, {});
    BackendClient client(service.base_url(), 5);
    test.call(client);
    // A JSON text "4" would not equal the number 4, so this also checks that counts given as text
    // go out as numbers.
    EXPECT_EQ(service.last_body(test.path)[test.key], test.sent);
  }
}

TEST(BackendClientClamps, ACountThatIsNoNumberFailsBeforeAnythingIsSent) {
  FakeAiService service;
  BackendClient client(service.base_url(), 5);
  // Text is accepted as a count when it reads as a number, as " 4 " does above; "many" and an
  // array do not. The conversion throws std::invalid_argument, which is separate from the service
  // failures the other tests catch, and it happens before any request goes out.
  EXPECT_THROW(client.expand_paper_query("q", "many"), std::invalid_argument);
  EXPECT_THROW(client.web_process("c", "t", "x", Json::array()), std::invalid_argument);
  EXPECT_TRUE(service.requests().empty());
}

TEST(BackendClientChat, SendsOnlyTheLastTwelveHistoryEntriesAndOnlyARealRequestId) {
  Json history = Json::array();
  // The content of each entry is its index, so the expected slice shows exactly which entries were
  // kept.
  for (int i = 0; i < 20; ++i)
    history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::to_string(i)}});
  struct ChatCase {
    const char* name;
    Json history;
    std::string request_id;
    Json expected_history;  // null: no key
  };
  // Of twenty entries the last twelve are those with index 8 to 19, hence begin() + 8. Three
  // entries are sent whole. An empty array and a null history are treated alike: the key is left
  // out.
  const ChatCase cases[] = {
      {"twenty entries", history, "req-9", Json(history.begin() + 8, history.end())},
      {"empty history, no id", Json::array(), "", Json()},
      {"no history", Json(), "", Json()},
      {"three entries", Json(history.begin(), history.begin() + 3), "", Json(history.begin(), history.begin() + 3)},
  };
  for (const ChatCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAiService service;
    service.answer_data("/api/v1/chat", {{"answer", "好"}});
    service.answer_stream("/api/v1/chat/stream", {"好"});
    BackendClient client(service.base_url(), 5);
    ChatRequest request{"课", "问", "ctx", test.history, test.request_id};
    client.course_chat(request);
    // The same request goes through both chat calls, because the plain and the streaming endpoint
    // have to build their bodies by the same rules.
    client.course_chat_stream(request, [](const std::string&) { return true; });
    for (const char* path : {"/api/v1/chat", "/api/v1/chat/stream"}) {
      SCOPED_TRACE(path);
      Json body = service.last_body(path);
      // Checks for the key itself, since a history sent as null or [] would be a different body
      // from one without it.
      EXPECT_EQ(body.contains("history"), !test.expected_history.is_null());
      if (!test.expected_history.is_null()) {
        EXPECT_EQ(body["history"], test.expected_history);
      }
      EXPECT_EQ(body.contains("request_id"), !test.request_id.empty());
      if (!test.request_id.empty()) {
        EXPECT_EQ(body["request_id"], test.request_id);
      }
    }
    EXPECT_EQ(service.requests_to("/api/v1/chat/stream")[0].header("accept"), "text/event-stream");
    EXPECT_EQ(service.requests_to("/api/v1/chat/stream")[0].header("content-type"), "application/json");
  }
}

// ---- failures --------------------------------------------------------------------------------

TEST(BackendClientFailures, TurnEveryBadAnswerIntoItsMessage) {
  struct FailureCase {
    const char* name;
    int status;
    // Raw text rather than Json, so that a row can serve bytes that do not parse or are not valid
    // UTF-8.
    std::string body;
    std::string message;
  };
  // The rows show the order of the checks. An error status comes first: plain text with status 500
  // gives the HTTP message, not the one for unreadable data. Then the body must parse, then be an
  // object, then carry success true; a body with data but no success still fails. The service's
  // own message is used when it is a non-empty text inside an error object, otherwise the fallback
  // of that stage.
  const FailureCase cases[] = {
      {"error status with a message", 500, R"({"success":false,"error":{"message":"模型未配置"}})", "模型未配置"},
      {"error status, body not JSON", 500, "Internal Server Error", "AI 后端返回错误（HTTP 500）"},
      {"error status, error without message", 422, R"({"error":{"retryable":true}})", "AI 后端返回错误（HTTP 422）"},
      {"error status, empty message", 502, R"({"error":{"message":""}})", "AI 后端返回错误（HTTP 502）"},
      {"error status, error not an object", 503, R"({"error":"busy"})", "AI 后端返回错误（HTTP 503）"},
      {"body not JSON", 200, "<html>", "AI 后端返回了无法识别的数据"},
      {"body not UTF-8", 200, "{\"success\":true,\"data\":\"\xff\xfe\"}", "AI 后端返回了无法识别的数据"},
      {"body an array", 200, "[1,2]", "AI 后端返回格式不正确"},
      {"body a text", 200, "\"ok\"", "AI 后端返回格式不正确"},
      {"success false without error", 200, R"({"success":false})", "AI 请求未成功"},
      {"success missing", 200, R"({"data":{}})", "AI 请求未成功"},
      {"success false with a message", 200, R"({"success":false,"error":{"message":"额度已用完"}})", "额度已用完"},
      {"success false with an empty message", 200, R"({"success":false,"error":{"message":""}})", "AI 请求未成功"},
      {"success false, error a text", 200, R"({"success":false,"error":"x"})", "AI 请求未成功"},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAiService service;
    AiAnswer answer;
    answer.status = test.status;
    answer.body = test.body;
    service.answer("/api/v1/settings/ai", answer);
    BackendClient client(service.base_url(), 5);
    EXPECT_EQ(failure_of([&] { client.get_ai_settings(); }), test.message);
  }
}

TEST(BackendClientFailures, NamesTheWaitWhenTheServiceGoesSilentAndTheServiceWhenItIsAbsent) {
  FakeAiService service;
  AiAnswer slow;
  // The answer takes 1.0 second against a limit of 0.2, so the client gives up first. The time-out
  // has its own message, which differs from the one for a service that cannot be reached.
  slow.delay_seconds = 1.0;
  slow.body = R"({"success":true,"data":{}})";
  service.answer("/api/v1/settings/ai", slow);
  EXPECT_EQ(failure_of([&] { BackendClient(service.base_url(), 0.2).get_ai_settings(); }),
            "AI 正在生成详细内容，等待超时；请减少课程资料后重试");

  BackendClient absent("http://127.0.0.1:" + std::to_string(closed_port()), 5);
  EXPECT_EQ(failure_of([&] { absent.get_ai_settings(); }), BACKEND_UNREACHABLE_MESSAGE);
}

TEST(BackendClientFailures, LongGenerationsWaitLongerThanTheDefault) {
  const Json sources = Json::array();
  // These operations have their own, longer wait in place of the one given to the constructor.
  // Empty arguments are enough, because only the waiting is under test.
  const std::pair<const char*, std::function<void(const BackendClient&)>> cases[] = {
      {"/api/v1/chat/flashcards", [&](auto& c) { c.generate_flashcard_drafts("c", sources); }},
      {"/api/v1/knowledge/detailed-map", [&](auto& c) { c.generate_detailed_mind_map("c", sources); }},
      {"/api/v1/knowledge/recognize-image", [](auto& c) { c.recognize_image("aGk="); }},
      {"/api/v1/knowledge/classify-files", [&](auto& c) { c.classify_course_files("c", sources, sources); }},
      {"/api/v1/knowledge/compare", [&](auto& c) { c.compare_papers(sources); }},
      {"/api/v1/document/process", [](auto& c) { c.document_process("a", "t"); }},
      {"/api/v1/project/blueprint", [](auto& c) { c.create_project_blueprint(Json::object()); }},
      {"/api/v1/project/blueprint/revise", [](auto& c) { c.revise_project_blueprint(Json::object(), "r"); }},
      {"/api/v1/project/learning-statement",
       [&](auto& c) { c.generate_learning_statement(Json::object(), Json::object(), sources); }},
      {"/api/v1/project/materials", [&](auto& c) { c.generate_project_materials("p", sources, sources); }},
  };
  FakeAiService service;
  AiAnswer slow;
  // 0.6 seconds lies above the client's 0.2, so a call succeeds only if its operation uses a
  // longer wait. The ten rows run one after another, so this test takes at least six seconds.
  slow.delay_seconds = 0.6;
  slow.body = R"({"success":true,"data":{}})";
  for (const auto& [path, call] : cases) service.answer(path, slow);
  service.answer("/api/v1/knowledge/review", slow);
  BackendClient client(service.base_url(), 0.2);
  for (const auto& [path, call] : cases) {
    SCOPED_TRACE(path);
    EXPECT_NO_THROW(call(client));
  }
  // The counter-check: review_papers has no longer wait of its own, so the 0.2 seconds from the
  // constructor apply and the same slow answer times out.
  EXPECT_EQ(failure_of([&] { client.review_papers(sources); }), "AI 正在生成详细内容，等待超时；请减少课程资料后重试");
  // A wait passed with the call wins over the operation's long one, so document_process can time
  // out as well.
  EXPECT_EQ(failure_of([&] { client.document_process("a", "t", true, 0.2); }),
            "AI 正在生成详细内容，等待超时；请减少课程资料后重试");
}

// ---- health ----------------------------------------------------------------------------------

TEST(BackendClientHealth, ReportsHealthAndCompatibilityWithoutEverFailing) {
  struct HealthCase {
    const char* name;
    int status;
    std::string body;
    bool healthy;
    bool compatible;
    bool answered;  // false: the probe yields an empty object
    bool verbatim;  // answered exactly as written, so without the proof of the secret
  };
  // Healthy needs a successful status and "healthy": true. Compatible needs that, plus
  // knowledge.detailed_map inside a real list, plus the proof of the secret; the second row has
  // everything but the proof and is therefore healthy yet not compatible. An error status, a list
  // or unparsable text counts as no answer, even when the body of the error looks fine.
  const HealthCase cases[] = {
      {"compatible", 200, R"({"healthy":true,"capabilities":["knowledge.detailed_map"]})", true, true, true, false},
      {"compatible but unproven", 200, R"({"healthy":true,"capabilities":["knowledge.detailed_map"]})", true, false,
       true, true},
      {"older service", 200, R"({"healthy":true,"capabilities":["chat"]})", true, false, true, false},
      {"capabilities not a list", 200, R"({"healthy":true,"capabilities":"knowledge.detailed_map"})", true, false, true,
       false},
      {"not healthy", 200, R"({"healthy":false,"capabilities":["knowledge.detailed_map"]})", false, false, true, false},
      {"a list", 200, "[]", false, false, false, true},
      {"not JSON", 200, "ok", false, false, false, true},
      {"error status", 500, R"({"healthy":true,"capabilities":["knowledge.detailed_map"]})", false, false, false, true},
  };
  for (const HealthCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAiService service;
    // A registered answer replaces the fake's own health reply and goes out without a proof.
    // set_health changes the content but leaves the fake to add the proof, which the compatible
    // row depends on.
    if (test.verbatim) {
      AiAnswer answer;
      answer.status = test.status;
      answer.body = test.body;
      service.answer("/health", answer);
    } else {
      service.set_health(Json::parse(test.body));
    }
    BackendClient client(service.base_url(), 5);
    EXPECT_EQ(client.is_healthy(), test.healthy);
    EXPECT_EQ(client.supports_required_features(), test.compatible);
    // An empty object is how the probe says that it got no usable answer, so the comparison is
    // true exactly where `answered` is false.
    EXPECT_EQ(client.health_info() == Json::object(), !test.answered);
  }
}

// The program sends course material and keys only to a service that proved it holds the
// secret of the data folder, and every request carries that secret.
TEST(BackendClientTrust, SendsTheSecretOnlyAfterTheServiceProvedIt) {
  FakeAiService service;
  service.answer_data("/api/v1/settings/ai", {{"mode", "offline"}});
  BackendClient client(service.base_url(), 5);
  client.get_ai_settings();
  // The second call reuses the proof obtained by the first, so /health is expected to have been
  // asked once for the two.
  client.get_ai_settings();
  auto checks = service.requests_to("/health");
  ASSERT_EQ(checks.size(), 1u) << "a proven service is not asked again";
  // rfind with start position 0 tests whether the query begins with "nonce=". The substr(6) below
  // skips those six characters, and the rest has to be hex digits alone, so a further parameter
  // after the nonce would fail the check.
  ASSERT_EQ(checks[0].query.rfind("nonce=", 0), 0u);
  EXPECT_TRUE(secret::is_lower_hex(checks[0].query.substr(6), secret::NONCE_CHARS));
  // Reads the secret from the same data folder the client uses, so the header can be compared with
  // the real value rather than just checked for presence.
  std::string stored = secret::load_or_create(data_directory());
  for (const auto& request : service.requests_to("/api/v1/settings/ai")) {
    EXPECT_EQ(request.header("authorization"), "Bearer " + stored);
  }
}

TEST(BackendClientTrust, AServiceThatCannotProveTheSecretReceivesNothing) {
  struct Case {
    const char* name;
    std::function<void(FakeAiService&)> arrange;
  };
  const Case cases[] = {
      {"no proof at all", [](FakeAiService& service) { service.set_stranger(); }},
      {"the proof of another secret", [](FakeAiService& service) { service.set_secret(std::string(64, '1')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAiService service;
    c.arrange(service);
    // A good answer is ready for the operation, so a failure below can come only from the absent
    // or wrong proof.
    service.answer_data("/api/v1/settings/ai", {{"mode", "offline"}});
    BackendClient client(service.base_url(), 5);
    EXPECT_FALSE(client.supports_required_features());
    try {
      client.get_ai_settings();
      ADD_FAILURE() << "an unproven service was used";
    } catch (const BackendClientError& error) {
      // The caller sees the same message as for a service that is not running; nothing in it tells
      // that something did answer.
      EXPECT_STREQ(error.what(), BACKEND_UNREACHABLE_MESSAGE);
    }
    EXPECT_THROW(client.course_chat_stream({"课", "问", "", {}, ""}, [](const std::string&) { return true; }),
                 BackendClientError);
    // Health probes are allowed, since they are how the proof is asked for. Neither the settings
    // call nor the stream may have sent a request of its own.
    EXPECT_EQ(service.requests_beyond_health(), 0u);
  }
}

// A service that went away may come back as another: after a lost connection the next request
// proves it again.
TEST(BackendClientTrust, ProvesAgainAfterTheConnectionWasLost) {
  // Held by pointer so the test can stop the service midway while the client lives on.
  auto service = std::make_unique<FakeAiService>();
  // Kept so that another service can take over the same address, which the client cannot tell from
  // the first by its URL.
  int port = service->port();
  service->answer_data("/api/v1/settings/ai", {{"mode", "offline"}});
  BackendClient client(service->base_url(), 5);
  client.get_ai_settings();
  service.reset();
  // This call finds nobody listening. The failure also has to make the client forget the earlier
  // proof, which the rest of the test relies on.
  EXPECT_THROW(client.get_ai_settings(), BackendClientError);
  FakeAiService stranger(port);
  stranger.set_stranger();
  EXPECT_THROW(client.get_ai_settings(), BackendClientError);
  // Had the proof been kept, the settings request, with the secret in its header, would have gone
  // to the stranger.
  EXPECT_EQ(stranger.requests_beyond_health(), 0u);
}

TEST(BackendClientHealth, AsksWithOnlyAnAcceptHeader) {
  FakeAiService service;
  BackendClient client(service.base_url(), 5);
  EXPECT_TRUE(client.supports_required_features());
  auto requests = service.requests_to("/health");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_FALSE(requests[0].has_header("content-type"));
}

TEST(BackendClientHealth, IsEmptyWhenNothingAnswersOrTheAnswerIsTooSlow) {
  BackendClient absent("http://127.0.0.1:" + std::to_string(closed_port()), 5);
  EXPECT_EQ(absent.health_info(), Json::object());
  EXPECT_FALSE(absent.supports_required_features());

  FakeAiService service;
  AiAnswer slow;
  // The client is given 60 seconds, yet the probe must give up within three: it has a shorter
  // limit of its own. If it waited for the answer, health_info() would return the object below
  // instead of an empty one.
  slow.delay_seconds = 3;
  slow.body = R"({"healthy":true})";
  service.answer("/health", slow);
  EXPECT_EQ(BackendClient(service.base_url(), 60).health_info(), Json::object());
}

// ---- the event stream ------------------------------------------------------------------------

struct StreamResult {
  std::vector<std::string> pieces;
  // True when the stream came to its own end. It stays false both when the consumer stopped it and
  // when it failed; `error` tells those two apart.
  bool ended = false;
  std::string error;
};

// Runs one chat stream with a fixed question and collects what it delivers. The result lives
// outside the try block, so pieces received before a failure are kept and can be checked along
// with the error. Without keep_going, the stream runs to its end.
StreamResult read_stream(const BackendClient& client, const std::function<bool(const std::string&)>& keep_going = {}) {
  StreamResult result;
  try {
    result.ended = client.course_chat_stream({"课", "问", "", {}, ""}, [&](const std::string& piece) {
      // Recorded before keep_going is asked, so the piece at which a consumer stops is part of the
      // result.
      result.pieces.push_back(piece);
      return keep_going ? keep_going(piece) : true;
    });
  } catch (const BackendClientError& error) {
    result.error = error.what();
  }
  return result;
}

// Makes an event stream answer in which each string is a separate write by the service, so a test
// decides where the bytes are split. The pieces get no delay and no hold; tests that need one
// append a piece themselves.
AiAnswer stream_of(std::vector<std::string> writes) {
  AiAnswer answer;
  answer.content_type = "text/event-stream";
  for (std::string& bytes : writes) answer.pieces.push_back({std::move(bytes)});
  return answer;
}

TEST(BackendClientStream, FramesPiecesLineByLine) {
  struct FramingCase {
    const char* name;
    // What the service writes, split as given; the boundaries need not match lines or even
    // characters.
    std::vector<std::string> writes;
    std::vector<std::string> pieces;
    std::string error;
  };
  // Lines are trimmed and those without "data:" are skipped. [DONE], an empty data line, "done":
  // true and the end of the body all end the stream normally. Within a payload, done is looked at
  // before error, and error before delta: a mere error key fails the stream, even when null or
  // false. Text is decoded by whole lines: E4 BD in one write and A0 in the next still give 你,
  // while a lone FF becomes the replacement character EF BF BD.
  const FramingCase cases[] = {
      {"two pieces around a comment, ended by [DONE]",
       {"data: {\"delta\":\"你\"}\n\n: keep-alive\n", "data: {\"delta\":\"好\"}\n\ndata: [DONE]\n",
        "data: {\"delta\":\"after the end\"}\n"},
       {"你", "好"},
       ""},
      {"a data line with nothing after it ends the stream",
       {"data: {\"delta\":\"a\"}\n", "data:\n", "data: {\"delta\":\"b\"}\n"},
       {"a"},
       ""},
      {"empty, non-text, unparsable and non-object payloads and other lines are skipped",
       {"event: message\nid: 7\n", "data: {\"delta\":\"\"}\n", "data: {\"delta\":3}\n", "data: not json\n",
        "data: [1,2]\n", "data: {\"other\":1}\n", "retry: 10\n", "data: {\"delta\":\"x\"}\n"},
       {"x"},
       ""},
      {"carriage returns and surrounding blanks", {"  data:   {\"delta\":\"a\"}  \r\n", "\r\n"}, {"a"}, ""},
      {"done ends the stream, even with an error",
       {"data: {\"delta\":\"a\"}\n", "data: {\"done\":true,\"error\":\"ignored\"}\n", "data: {\"delta\":\"b\"}\n"},
       {"a"},
       ""},
      {"a null error", {"data: {\"delta\":\"a\"}\n", "data: {\"error\":null}\n"}, {"a"}, "AI 对话流式返回错误"},
      {"an empty error", {"data: {\"error\":\"\"}\n"}, {}, "AI 对话流式返回错误"},
      {"a false error", {"data: {\"error\":false}\n"}, {}, "AI 对话流式返回错误"},
      {"an error text", {"data: {\"error\":\"模型超载\",\"delta\":\"x\"}\n"}, {}, "模型超载"},
      {"a last line without a line break is dropped",
       {"data: {\"delta\":\"a\"}\n", "data: {\"delta\":\"b\"}"},
       {"a"},
       ""},
      {"lines and characters split across writes",
       {"da", "ta: {\"delta\":\"\xE4\xBD", "\xA0\xE5\xA5\xBD\"}", "\n", "data: [DO", "NE]\n"},
       {"你好"},
       ""},
      {"invalid bytes become replacement characters", {"data: {\"delta\":\"a\xFF\"}\n"}, {"a\xEF\xBF\xBD"}, ""},
      {"the body ends without [DONE]", {"data: {\"delta\":\"a\"}\n"}, {"a"}, ""},
  };
  for (const FramingCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAiService service;
    service.answer("/api/v1/chat/stream", stream_of(test.writes));
    StreamResult result = read_stream(BackendClient(service.base_url(), 5));
    EXPECT_EQ(result.pieces, test.pieces);
    EXPECT_EQ(result.error, test.error);
    // The call returns true for each normal end, including a body that closes without [DONE], so a
    // result without an error must be an ended one.
    EXPECT_EQ(result.ended, test.error.empty());
  }
}

TEST(BackendClientStream, AnErrorOfAnotherKindStillFails) {
  FakeAiService service;
  // The error is an object here, neither a text nor empty. The exact message is left open; what
  // counts is that the stream fails with some text.
  service.answer("/api/v1/chat/stream", stream_of({"data: {\"error\":{\"code\":7}}\n"}));
  StreamResult result = read_stream(BackendClient(service.base_url(), 5));
  EXPECT_FALSE(result.error.empty());
  EXPECT_NE(result.error, "<no BackendClientError>");
}

TEST(BackendClientStream, ReportsStatusTransportAndSilenceFailures) {
  struct StreamFailureCase {
    const char* name;
    AiAnswer answer;
    std::vector<std::string> pieces;
    std::string error;
  };
  AiAnswer status_with_message;
  status_with_message.status = 500;
  status_with_message.body = R"({"error":{"message":"服务出错"}})";
  AiAnswer status_plain;
  status_plain.status = 502;
  status_plain.content_type = "text/plain";
  status_plain.body = "bad gateway";
  // The connection is cut after the piece without a proper end of the body. That makes it a
  // failure, whereas a body that ends properly without [DONE] is accepted.
  AiAnswer broken = stream_of({FakeAiService::delta_line("a")});
  broken.break_off_after_pieces = true;
  AiAnswer silent = stream_of({FakeAiService::delta_line("a")});
  // The second piece comes after 2.0 seconds, while the client below allows 0.5. The limit thus
  // applies to silence in the middle of a stream too, but the message is the unreachable one, not
  // the time-out text of the plain operations.
  silent.pieces.push_back({FakeAiService::delta_line("b"), 2.0});
  const StreamFailureCase cases[] = {
      {"error status with a message", status_with_message, {}, "服务出错"},
      {"error status without one", status_plain, {}, "AI 后端返回错误（HTTP 502）"},
      {"connection broken off", broken, {"a"}, BACKEND_UNREACHABLE_MESSAGE},
      {"silence longer than the time-out", silent, {"a"}, BACKEND_UNREACHABLE_MESSAGE},
  };
  for (const StreamFailureCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAiService service;
    service.answer("/api/v1/chat/stream", test.answer);
    StreamResult result = read_stream(BackendClient(service.base_url(), 0.5));
    EXPECT_EQ(result.pieces, test.pieces);
    EXPECT_EQ(result.error, test.error);
  }
  StreamResult absent = read_stream(BackendClient("http://127.0.0.1:" + std::to_string(closed_port()), 5));
  EXPECT_EQ(absent.error, BACKEND_UNREACHABLE_MESSAGE);
}

TEST(BackendClientStream, HandsEachPieceOverBeforeTheRestHasArrived) {
  FakeAiService service;
  AiAnswer answer = stream_of({FakeAiService::delta_line("first")});
  // The service holds the rest back until the first piece has reached the consumer; a client
  // that waited for the whole body would only see the stream break off.
  answer.pieces.push_back({FakeAiService::delta_line("second"), 0.0, true});
  answer.pieces.push_back({"data: [DONE]\n\n"});
  service.answer("/api/v1/chat/stream", answer);
  StreamResult result = read_stream(BackendClient(service.base_url(), 60), [&](const std::string& piece) {
    // Called from inside the callback, while the stream is still open: this is the only thing that
    // lets the service send the second piece.
    if (piece == "first") service.release();
    return true;
  });
  EXPECT_EQ(result.pieces, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.error, "");
}

TEST(BackendClientStream, StoppingAtAPieceClosesTheConnection) {
  FakeAiService service;
  AiAnswer answer = stream_of({FakeAiService::delta_line("a"), FakeAiService::delta_line("b")});
  // The service neither ends the body nor closes the connection, so the client's departure can
  // only be the client's own doing.
  answer.hold_open_after_pieces = true;
  service.answer("/api/v1/chat/stream", answer);
  StreamResult result = read_stream(BackendClient(service.base_url(), 60), [](const std::string&) { return false; });
  EXPECT_EQ(result.pieces, (std::vector<std::string>{"a"}));
  // False without an error is how a stop by the consumer is reported. The second delta was already
  // written, but it is not delivered.
  EXPECT_FALSE(result.ended);
  EXPECT_EQ(result.error, "");
  // The wait of 30 is shorter than the client's limit of 60, so a connection closed merely because
  // that limit ran out would come too late.
  EXPECT_TRUE(service.wait_until_client_left(30));
}

TEST(BackendClientStream, AStopFlagEndsTheStreamAsStoppedAndClosesTheConnection) {
  FakeAiService service;
  AiAnswer answer = stream_of({FakeAiService::delta_line("a")});
  answer.hold_open_after_pieces = true;
  service.answer("/api/v1/chat/stream", answer);
  CancelFlag stop;
  std::vector<std::string> pieces;
  // Calls the client directly because read_stream has no parameter for a stop flag.
  bool ended = BackendClient(service.base_url(), 60)
                   .course_chat_stream(
                       {"课", "问", "", {}, ""},
                       [&](const std::string& piece) {
                         pieces.push_back(piece);
                         // The callback sets the flag but still returns true, so the flag alone
                         // has to end the stream. The service sends nothing more and keeps the
                         // connection open, so the client must notice the flag without waiting for
                         // another piece.
                         stop.set();
                         return true;
                       },
                       &stop);
  EXPECT_FALSE(ended);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(service.wait_until_client_left(30));
}

TEST(BackendClientStream, TwoStreamsRunAtOnce) {
  FakeAiService service;
  AiAnswer answer = stream_of({FakeAiService::delta_line("a")});
  // Held back until release(), which keeps the outer stream unfinished while the inner one runs.
  answer.pieces.push_back({FakeAiService::delta_line("b"), 0.0, true});
  answer.pieces.push_back({"data: [DONE]\n\n"});
  service.answer("/api/v1/chat/stream", answer);
  BackendClient client(service.base_url(), 60);
  // The outer stream waits inside its first piece until a second, complete stream has run.
  StreamResult inner;
  StreamResult outer = read_stream(client, [&](const std::string& piece) {
    // The check on inner.pieces makes this happen once. The inner stream is read without a
    // callback of its own, so it does not start a third.
    if (piece == "a" && inner.pieces.empty()) {
      // Has to come before the inner stream starts: its second piece is held back as well, and
      // this one call must serve both streams, since the outer callback stays blocked until the
      // inner one is done.
      service.release();
      inner = read_stream(client);
    }
    return true;
  });
  EXPECT_EQ(inner.pieces, (std::vector<std::string>{"a", "b"}));
  // The outer stream was suspended inside its callback the whole time and still gets its second
  // piece afterwards. A client that allowed one stream at a time would not get past the inner
  // call.
  EXPECT_EQ(outer.pieces, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace mirandel::ai
