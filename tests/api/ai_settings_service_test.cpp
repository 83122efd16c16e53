// The AI settings methods carry the service's settings and its test verdict to the page.
#include "api/ai_settings_service.h"

#include <gtest/gtest.h>

#include "fakes/fake_ai_service.h"

namespace mirandel::api {
namespace {

using testing::FakeAiService;

// Sets the settings methods against the fake AI service and compares what the page gets with what
// the service sent and received. The callback given to the settings object counts its runs in
// waits, which shows whether a call got as far as the service. The fake and the counter are
// declared first because the settings object uses both.
struct AiSettingsTest : ::testing::Test {
  FakeAiService service;
  int waits = 0;
  AiSettingsService settings{std::make_shared<ai::BackendClient>(service.base_url(), 10.0), [this] { ++waits; }};
};

TEST_F(AiSettingsTest, CarriesTheSettingsBothWaysAndNeverChangesThem) {
  service.answer_data("/api/v1/settings/ai", Json{{"model", "qwen"}, {"api_key", "sk-a****wxyz"}});
  EXPECT_EQ(settings.get_ai_settings(),
            (Json{{"ok", true}, {"data", Json{{"model", "qwen"}, {"api_key", "sk-a****wxyz"}}}}));
  Json given = Json{{"base_url", "http://127.0.0.1:11434/v1"}, {"model", "qwen"}, {"api_key", "sk-a****wxyz"}};
  Json saved = settings.save_ai_settings(given);
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["message"], "AI 配置已保存在本机");
  EXPECT_EQ(service.last_body("/api/v1/settings/ai"), given);
  EXPECT_EQ(service.requests_to("/api/v1/settings/ai").back().method, "PUT");
  EXPECT_EQ(waits, 2);

  // Anything but an object is refused before the callback runs, so the count stays at two.
  EXPECT_EQ(settings.save_ai_settings("not an object"), (Json{{"ok", false}, {"message", "AI 配置信息无效"}}));
  EXPECT_EQ(waits, 2);
}

TEST_F(AiSettingsTest, ASaveThatDroppedTheKeySaysSo) {
  // The flag in the service's answer changes the sentence, not the outcome: the save itself went
  // through, so ok stays true.
  service.answer_data("/api/v1/settings/ai", Json{{"api_key", ""}, {"api_key_cleared", true}});
  Json saved = settings.save_ai_settings(Json{{"base_url", "http://127.0.0.2:11434/v1"}});
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["message"], "接口地址已更改，请重新填写 API 密钥");
}

TEST_F(AiSettingsTest, TestCallAnswersWithTheServicesSentence) {
  struct Case {
    Json data;
    std::string message;
  };
  // The outer ok says only that the service answered; its verdict stays inside data. An empty
  // message is passed on as it is, and only a missing one gets the general sentence.
  const Case cases[] = {
      {Json{{"ok", true}, {"message", "连接成功：模型已回答"}}, "连接成功：模型已回答"},
      {Json{{"ok", false}, {"message", ""}}, ""},
      {Json{{"ok", true}}, "配置检查完成"},
  };
  for (const Case& c : cases) {
    service.answer_data("/api/v1/settings/ai/test", c.data);
    Json answer = settings.test_ai_settings();
    EXPECT_EQ(answer["ok"], true) << c.data;
    EXPECT_EQ(answer["message"], c.message) << c.data;
    EXPECT_EQ(answer["data"], c.data);
  }
  service.answer_failure("/api/v1/settings/ai/test", "模型地址无效");
  EXPECT_EQ(settings.test_ai_settings(), (Json{{"ok", false}, {"message", "模型地址无效"}}));
}

}  // namespace
}  // namespace mirandel::api
