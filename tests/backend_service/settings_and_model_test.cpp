// AI settings (stored owner-only, key masked) and answers from an OpenAI-compatible model,
// with the fake model's errors, slow answers and malformed JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_model_server.h"
#include "sample_requests.h"
#include "service_harness.h"
#include "support/temp_dir.h"

namespace mirandel::backend_service::testing {
namespace {

const std::string KEY = "sk-secret-abcdefghijkl";

TEST(AiSettings, SavedOwnerOnlyReadBackMaskedAndNeverShowTheKey) {
  ServiceHarness harness;
  Answer initial = harness.get("/api/v1/settings/ai");
  EXPECT_EQ(initial.json["data"]["configured"], false);
  EXPECT_EQ(initial.json["data"]["api_key"], "");

  Answer saved = harness.put("/api/v1/settings/ai", {{"base_url", "http://127.0.0.1:11434/v1/"},
                                                     {"model", "qwen2.5"},
                                                     {"api_key", KEY},
                                                     {"temperature", 0.5},
                                                     {"timeout_seconds", 30}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body.find(KEY), std::string::npos);
  Answer read = harness.get("/api/v1/settings/ai");
  EXPECT_EQ(read.body.find(KEY), std::string::npos);
  Json data = read.json["data"];
  EXPECT_EQ(data["base_url"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(data["model"], "qwen2.5");
  EXPECT_EQ(data["api_key"], "****ijkl");
  EXPECT_EQ(data["api_key_set"], true);
  EXPECT_EQ(data["temperature"], 0.5);
  EXPECT_EQ(data["timeout_seconds"], 30.0);
  EXPECT_EQ(data["configured"], true);

  std::filesystem::path file = harness.data_dir() / "ai_settings.json";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(mirandel::testing::read_text(file).find(KEY), std::string::npos);
}

TEST(AiSettings, SavingTheMaskedOrAnEmptyKeyKeepsTheStoredKey) {
  ServiceHarness harness;
  harness.put("/api/v1/settings/ai", {{"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"api_key", KEY}});
  for (const Json& key : {Json("****ijkl"), Json(""), Json(nullptr)}) {
    SCOPED_TRACE(key.dump());
    harness.put("/api/v1/settings/ai", {{"model", "m2"}, {"api_key", key}});
    EXPECT_NE(mirandel::testing::read_text(harness.data_dir() / "ai_settings.json").find(KEY), std::string::npos);
  }
  harness.put("/api/v1/settings/ai", {{"api_key", "sk-new-key-000000000"}});
  std::string stored = mirandel::testing::read_text(harness.data_dir() / "ai_settings.json");
  EXPECT_NE(stored.find("sk-new-key-000000000"), std::string::npos);
  harness.put("/api/v1/settings/ai", {{"clear_api_key", true}});
  EXPECT_EQ(harness.get("/api/v1/settings/ai").json["data"]["api_key_set"], false);
}

TEST(AiSettings, InvalidValuesAreRefusedAndNothingChanges) {
  ServiceHarness harness;
  harness.put("/api/v1/settings/ai", {{"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}});
  for (const Json& change : {Json{{"base_url", "ftp://x"}}, Json{{"temperature", 3}}, Json{{"temperature", "hot"}},
                             Json{{"timeout_seconds", 0.5}}, Json{{"base_url", "http://"}}}) {
    SCOPED_TRACE(change.dump());
    Answer answer = harness.put("/api/v1/settings/ai", change);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json["success"], false);
  }
  EXPECT_EQ(harness.get("/api/v1/settings/ai").json["data"]["base_url"], "http://127.0.0.1:9/v1");
}

TEST(AiSettings, TheKeyStaysWithTheEndpointItWasTypedFor) {
  struct Case {
    std::string name;
    Json change;
    bool key_kept;
  };
  std::vector<Case> cases = {
      {"only the path", {{"base_url", "http://127.0.0.1:9/other/v1"}}, true},
      {"another host", {{"base_url", "http://127.0.0.2:9/v1"}}, false},
      {"another port", {{"base_url", "http://127.0.0.1:10/v1"}}, false},
      {"another scheme", {{"base_url", "https://127.0.0.1:9/v1"}}, false},
      {"the default port written out", {{"base_url", "http://127.0.0.1:80/v1"}}, false},
      {"another host, the masked key sent back",
       {{"base_url", "http://127.0.0.2:9/v1"}, {"api_key", "****ijkl"}},
       false},
      {"another host with a new key", {{"base_url", "http://127.0.0.2:9/v1"}, {"api_key", "sk-other-000000000"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHarness harness;
    harness.put("/api/v1/settings/ai", {{"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"api_key", KEY}});
    Answer saved = harness.put("/api/v1/settings/ai", c.change);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json["data"]["api_key_set"], c.key_kept);
    EXPECT_EQ(saved.json["data"]["message"], c.key_kept ? "AI 配置已保存" : "接口地址已更改，请重新填写 API 密钥");
  }
}

TEST(AiSettings, AMovedEndpointNeverReceivesTheOldKey) {
  ServiceHarness harness;
  FakeModelServer first({completion("好")});
  harness.configure_model(first.base_url());
  FakeModelServer second({completion("好")});
  harness.put("/api/v1/settings/ai", {{"base_url", second.base_url()}});
  harness.post("/api/v1/settings/ai/test", Json::object());
  ASSERT_EQ(second.authorizations().size(), 1u);
  EXPECT_EQ(second.authorizations().at(0), "");
}

TEST(AiSettings, AnAddressWithUserOrPasswordIsRefusedWithoutRepeatingIt) {
  ServiceHarness harness;
  harness.put("/api/v1/settings/ai", {{"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}});
  for (const char* address : {"http://user:hunter2secret@127.0.0.1:9/v1", "https://hunter2secret@example.com/v1"}) {
    SCOPED_TRACE(address);
    Answer answer = harness.put("/api/v1/settings/ai", {{"base_url", address}});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json["error"]["message"], "接口地址不能包含用户名或密码") << answer.body;
    EXPECT_EQ(answer.body.find("hunter2secret"), std::string::npos);
  }
  EXPECT_EQ(harness.get("/api/v1/settings/ai").json["data"]["base_url"], "http://127.0.0.1:9/v1");
}

TEST(AiSettings, TestCallReportsTheOutcomeInChinese) {
  ServiceHarness harness;
  Json unconfigured = harness.post("/api/v1/settings/ai/test", Json::object()).json["data"];
  EXPECT_EQ(unconfigured["ok"], false);
  EXPECT_NE(unconfigured["message"].get<std::string>().find("尚未配置"), std::string::npos);

  FakeModelServer model({completion("好")});
  harness.configure_model(model.base_url());
  Json working = harness.post("/api/v1/settings/ai/test", Json::object()).json["data"];
  EXPECT_EQ(working["ok"], true);
  EXPECT_NE(working["message"].get<std::string>().find("连接成功"), std::string::npos);
  EXPECT_EQ(model.authorizations().at(0), "Bearer sk-test-0123456789");

  ModelReply refused;
  refused.status = 401;
  refused.body = R"({"error":{"message":"bad key"}})";
  FakeModelServer locked({refused});
  harness.configure_model(locked.base_url());
  Answer answer = harness.post("/api/v1/settings/ai/test", Json::object());
  EXPECT_EQ(answer.json["data"]["ok"], false);
  std::string message = answer.json["data"]["message"];
  EXPECT_NE(message.find("API 密钥"), std::string::npos) << message;
  EXPECT_EQ(answer.body.find("sk-test-0123456789"), std::string::npos);
}

// A model answer per path, shaped as the callers need, for the model-mode table.
Json model_answer_for(const std::string& path) {
  if (path == "/api/v1/papers/summarize") return {{"summary", "模型摘要"}, {"key_points", {"要点"}}};
  if (path == "/api/v1/papers/expand-query")
    return {{"queries", {"深度学习 蛋白质", "deep learning protein"}},
            {"keywords_zh", {"深度学习"}},
            {"keywords_en", {"deep learning"}},
            {"intent", "检索"},
            {"explanation", "扩展"}};
  if (path == "/api/v1/chat/flashcards")
    return {{"cards", Json::array({{{"front", "问"}, {"back", "答"}, {"source_id", "S1"}},
                                   {{"front", "问2"}, {"back", "答2"}, {"source_id", "S9"}}})}};
  if (path == "/api/v1/knowledge/classify")
    return {{"categories",
             Json::array({{{"title", "优化"},
                           {"items", Json::array({{{"title", "梯度下降"}, {"summary", "s"}, {"evidence", "e"}}})}}})}};
  if (path == "/api/v1/knowledge/detailed-map")
    return {
        {"title", "导图"}, {"root", {{"title", "机器学习"}, {"children", Json::array()}}}, {"markdown", "# 机器学习"}};
  if (path == "/api/v1/knowledge/classify-files") return {{"assignments", {{"f1", "优化"}, {"f9", "不存在"}}}};
  if (path == "/api/v1/knowledge/review") return {{"title", "综述"}, {"review", "# 综述"}, {"sections", Json::array()}};
  if (path == "/api/v1/knowledge/compare") return {{"summary", "比较"}, {"rows", Json::array()}};
  if (path == "/api/v1/web/process")
    return {{"note", {{"title", "笔记"}, {"body", "正文"}}},
            {"cards", Json::array({{{"question", "问"}, {"answer", "答"}}})}};
  if (path == "/api/v1/document/process")
    return {{"project_name", "计划"},
            {"project_plan", "# 计划"},
            {"mindmap", "- 计划"},
            {"courses", Json::array({{{"name", "线性回归"}, {"cards", Json::array()}}})}};
  if (path == "/api/v1/project/blueprint" || path == "/api/v1/project/blueprint/revise")
    return {{"title", "项目"},
            {"courses", Json::array({{{"name", "课程"}}})},
            {"search_plan", Json::array()},
            {"material_plan", Json::object()},
            {"tasks", Json::array()},
            {"acceptance_criteria", Json::array()}};
  if (path == "/api/v1/project/learning-statement")
    return {{"statement", "声明"},
            {"route_steps", Json::array()},
            {"next_actions", Json::array()},
            {"checkpoints", Json::array()},
            {"warning", "w"}};
  if (path == "/api/v1/project/materials")
    return {{"courses", Json::array({{{"course_name", "课程"}, {"cards", Json::array()}}})}};
  return {{"answer", "模型回答 [S1]"}};
}

TEST(ModelAnswers, EveryPathAnswersFromTheModelWhenOneIsConfigured) {
  ServiceHarness harness;
  for (const auto& c : path_cases()) {
    SCOPED_TRACE(c.path);
    Json reply = model_answer_for(c.path);
    // The chat is free text; the others are JSON, here wrapped in a fence as models often do.
    FakeModelServer model({completion(c.path == "/api/v1/chat" ? reply["answer"].get<std::string>()
                                                               : "```json\n" + reply.dump() + "\n```")});
    harness.configure_model(model.base_url());
    Answer answer = harness.post(c.path, c.request);
    ASSERT_EQ(answer.status, 200) << answer.body;
    for (const auto& key : c.data_keys) EXPECT_TRUE(answer.json["data"].contains(key)) << key << " in " << answer.body;
    EXPECT_EQ(answer.json["data"]["ai_used"], true);
    EXPECT_EQ(answer.json["data"]["fallback"], false);
    EXPECT_EQ(answer.json["meta"]["model"], "fake-model");
    ASSERT_EQ(model.request_bodies().size(), 1u);
    EXPECT_EQ(model.request_bodies()[0]["model"], "fake-model");
  }
}

TEST(ModelAnswers, ModelOutputIsCheckedAgainstWhatTheCallerSent) {
  ServiceHarness harness;
  {
    FakeModelServer model({completion(model_answer_for("/api/v1/chat/flashcards").dump())});
    harness.configure_model(model.base_url());
    Json cards = harness.post("/api/v1/chat/flashcards", path_cases()[3].request).json["data"]["cards"];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["source_id"], "S1");
    EXPECT_FALSE(cards[1].contains("source_id"));  // S9 was never sent
  }
  {
    FakeModelServer model({completion(model_answer_for("/api/v1/knowledge/classify-files").dump())});
    harness.configure_model(model.base_url());
    Json assignments =
        harness.post("/api/v1/knowledge/classify-files", path_cases()[6].request).json["data"]["assignments"];
    EXPECT_EQ(assignments, Json({{"f1", "优化"}}));
  }
}

TEST(ModelAnswers, MalformedAnswerIsSentBackOnceThenTheRepairIsUsed) {
  ServiceHarness harness;
  FakeModelServer model({completion("抱歉，我无法给出 JSON"), completion(R"({"summary":"修复后的摘要"})")});
  harness.configure_model(model.base_url());
  Answer answer = harness.post("/api/v1/papers/summarize", sample_papers()[0]);
  EXPECT_EQ(answer.json["data"]["summary"], "修复后的摘要");
  EXPECT_EQ(answer.json["data"]["ai_used"], true);
  auto bodies = model.request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The second request carries the bad answer and what was wrong with it.
  EXPECT_EQ(bodies[1]["messages"].size(), 4u);
  EXPECT_EQ(bodies[1]["messages"][2]["content"], "抱歉，我无法给出 JSON");
}

TEST(ModelAnswers, FailingModelFallsBackToTheOfflineAnswerWithItsReason) {
  ModelReply server_error;
  server_error.status = 500;
  server_error.body = "oops";
  ModelReply slow = completion(R"({"summary":"太慢"})");
  slow.delay_seconds = 3;
  struct Case {
    std::string name;
    ModelReply reply;
    double timeout;
    std::string reason;
    size_t requests;
  };
  std::vector<Case> cases = {
      {"malformed twice", completion("not json"), 20, "不符合要求的格式", 2},
      {"wrong shape twice", completion(R"({"text":"x"})"), 20, "summary", 2},
      {"server error", server_error, 20, "HTTP 500", 2},
      {"slow answer", slow, 1, "秒内没有回应", 1},
      {"not a completion", ModelReply{200, "[1,2]", {}, 0}, 20, "无法识别", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHarness harness;
    FakeModelServer model({c.reply});
    harness.configure_model(model.base_url(), c.timeout);
    Answer answer = harness.post("/api/v1/papers/summarize", sample_papers()[0]);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json["data"]["ai_used"], false);
    EXPECT_EQ(answer.json["data"]["fallback"], true);
    std::string reason = answer.json["meta"]["model_error"];
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(model.request_bodies().size(), c.requests);
  }
}

TEST(ModelAnswers, UnreachableModelFallsBackAndChatReportsTheFailure) {
  ServiceHarness harness;
  harness.configure_model("http://127.0.0.1:1/v1");
  Answer summary = harness.post("/api/v1/papers/summarize", sample_papers()[0]);
  EXPECT_EQ(summary.json["data"]["fallback"], true);
  EXPECT_NE(summary.json["meta"]["model_error"].get<std::string>().find("无法连接 AI 模型服务"), std::string::npos);

  Answer chat = harness.post("/api/v1/chat", {{"message", "你好"}, {"course_context", sample_context()}});
  EXPECT_EQ(chat.status, 502);
  EXPECT_EQ(chat.json["success"], false);
  EXPECT_NE(chat.json["error"]["message"].get<std::string>().find("无法连接 AI 模型服务"), std::string::npos);
}

TEST(ModelAnswers, ChatSendsContextHistoryAndQuestionAndAnswersTheModelText) {
  ServiceHarness harness;
  FakeModelServer model({completion("梯度下降沿负梯度方向更新参数 [S1]。")});
  harness.configure_model(model.base_url());
  Json history = Json::array();
  for (int i = 0; i < 20; ++i)
    history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "第" + std::to_string(i) + "条"}});
  Answer answer = harness.post("/api/v1/chat", {{"course_name", "机器学习"},
                                                {"message", "什么是梯度下降？"},
                                                {"course_context", sample_context()},
                                                {"history", history},
                                                {"request_id", "abc"}});
  EXPECT_EQ(answer.json["data"]["answer"], "梯度下降沿负梯度方向更新参数 [S1]。");
  EXPECT_EQ(answer.json["meta"]["request_id"], "abc");
  Json messages = model.request_bodies().at(0)["messages"];
  ASSERT_EQ(messages.size(), 14u);  // instructions with context, 12 history entries, the question
  EXPECT_NE(messages[0]["content"].get<std::string>().find("[S2]"), std::string::npos);
  EXPECT_EQ(messages[1]["content"], "第8条");
  EXPECT_EQ(messages[13]["content"], "什么是梯度下降？");
}

std::vector<std::string> stream_payloads(const std::string& body) {
  std::vector<std::string> out;
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    if (line.rfind("data: ", 0) == 0) out.push_back(line.substr(6));
    start = end + 1;
  }
  return out;
}

TEST(ModelAnswers, StreamRelaysTheModelTokensAndEndsWithDone) {
  ServiceHarness harness;
  FakeModelServer model({streamed({"梯度", "下降", "是一种算法。"})});
  harness.configure_model(model.base_url());
  auto result = harness.client().Post("/api/v1/chat/stream", dump_compact(Json{{"message", "什么是梯度下降？"}}),
                                      "application/json");
  ASSERT_TRUE(result);
  std::vector<std::string> payloads = stream_payloads(result->body);
  ASSERT_EQ(payloads.size(), 4u) << result->body;
  EXPECT_EQ(Json::parse(payloads[0])["delta"], "梯度");
  EXPECT_EQ(Json::parse(payloads[1])["delta"], "下降");
  EXPECT_EQ(Json::parse(payloads[2])["delta"], "是一种算法。");
  EXPECT_EQ(payloads[3], "[DONE]");
  EXPECT_EQ(model.request_bodies().at(0)["stream"], true);
}

TEST(ModelAnswers, StreamFailureBecomesOneErrorEvent) {
  ServiceHarness harness;
  ModelReply failing;
  failing.status = 404;
  failing.body = "{}";
  FakeModelServer model({failing});
  harness.configure_model(model.base_url());
  auto result =
      harness.client().Post("/api/v1/chat/stream", dump_compact(Json{{"message", "你好"}}), "application/json");
  ASSERT_TRUE(result);
  std::vector<std::string> payloads = stream_payloads(result->body);
  ASSERT_EQ(payloads.size(), 1u) << result->body;
  std::string message = Json::parse(payloads[0])["error"];
  EXPECT_NE(message.find("HTTP 404"), std::string::npos) << message;
}

}  // namespace
}  // namespace mirandel::backend_service::testing
