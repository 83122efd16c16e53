// Course chat through the desktop program: the page streams an answer from a fake AI service
// over the real bridge and receives its pieces and the final payload in order, stops a second
// answer midway, and saves the transcript. Runs in the end-to-end binary under Xvfb.
#include <gtest/gtest.h>

#include "core/backend_secret.h"
#include "desktop_fixture.h"
#include "fakes/fake_ai_service.h"

namespace mirandel::e2e {
namespace {

using testing::AiAnswer;
using testing::FakeAiService;
using testing::StreamPiece;

TEST_F(DesktopTest, StreamedCourseChatReachesThePageInOrderAndStops) {
  FakeAiService service;
  AiAnswer stream;
  stream.content_type = "text/event-stream";
  stream.pieces = {StreamPiece{FakeAiService::delta_line("时间片")},
                   StreamPiece{FakeAiService::delta_line("轮转 [S1]")},
                   StreamPiece{FakeAiService::delta_line("。"), 3.0}, StreamPiece{"data: [DONE]\n\n"}};
  service.answer("/api/v1/chat/stream", stream);
  // The program proves the service by the secret of its own data folder.
  service.set_secret(secret::load_or_create(data_folder()));

  auto program =
      start_desktop(root_with_page("chat_stream"), "desktop", true, {{"MIRANDEL_BACKEND_URL", service.base_url()}});
  ASSERT_TRUE(wait_for_served("initialize", 2, *program, 90.0)) << read_file(stderr_file("desktop"));

  std::optional<Json> transcripts = parse_json_bounded(read_file(data_folder() / "chat_transcripts.json"));
  ASSERT_TRUE(transcripts && transcripts->size() == 1) << read_file(data_folder() / "chat_transcripts.json");
  const Json& messages = (*transcripts)[0]["messages"];
  ASSERT_EQ(messages.size(), 4u);

  Json first = Json::parse(messages[1]["text"].get<std::string>());
  EXPECT_EQ(first["started"]["ok"], true);
  EXPECT_EQ(first["started"]["request_id"], "first");
  std::vector<std::string> chunks;
  for (const Json& event : first["events"]) {
    if (event["kind"] != "chunk") continue;
    chunks.push_back(event["text"]);
    EXPECT_EQ(event["request_id"], "first");
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"时间片", "轮转 [S1]", "。"}));
  const Json& last = first["events"].back();
  ASSERT_EQ(last["kind"], "done") << "the final payload came before a piece or not at all";
  EXPECT_EQ(last["payload"]["ok"], true);
  EXPECT_EQ(last["payload"]["text"], "时间片轮转 [S1]。");
  EXPECT_EQ(last["payload"]["request_id"], "first");
  EXPECT_EQ(last["payload"]["citations"][0]["title"], "调度");

  Json second = Json::parse(messages[3]["text"].get<std::string>());
  EXPECT_EQ(second["stopped"]["cancelled"], true);
  EXPECT_EQ(second["events"].size(), second["atStop"].get<size_t>()) << "pieces arrived after the stop";
  for (const Json& event : second["events"]) EXPECT_EQ(event["kind"], "chunk");
  EXPECT_EQ(service.requests_to("/api/v1/chat/stream").size(), 2u);
  EXPECT_EQ(service.last_body("/api/v1/chat/stream")["request_id"], "second");

  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace mirandel::e2e
