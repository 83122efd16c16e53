// The AI service's own HTTP exchange reports its failures in the shared client's kinds: the
// client tells a silent service (worth waiting for) from one that is not there. A stop ends it
// at once, even while the service says nothing.
#include "ai/backend_transport.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "fakes/fake_ai_service.h"
#include "fakes/held_stream_server.h"

namespace mirandel::ai {
namespace {

using http::HttpError;
using mirandel::testing::AiAnswer;
using mirandel::testing::FakeAiService;
using mirandel::testing::HeldStreamServer;

// The kind the exchange failed with, or nothing when it answered.
std::optional<HttpError::Kind> failure_kind(const std::string& url, double timeout_seconds) {
  BackendExchange exchange;
  exchange.url = url;
  exchange.timeout_seconds = timeout_seconds;
  try {
    perform_backend_exchange(exchange);
  } catch (const HttpError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(BackendTransport, FailuresUseTheSharedKinds) {
  AiAnswer silent;
  silent.delay_seconds = 1.0;
  AiAnswer broken;
  broken.pieces.push_back({"data: a\n\n"});
  broken.break_off_after_pieces = true;
  AiAnswer error_status;
  error_status.status = 503;
  struct Case {
    const char* name;
    AiAnswer answer;
    std::optional<HttpError::Kind> kind;
  };
  const Case cases[] = {
      {"silent after connecting", silent, HttpError::Kind::Timeout},
      {"broken off after connecting", broken, HttpError::Kind::Connection},
      {"an error status is an answer", error_status, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAiService service;
    service.accept_any_client();
    service.answer("/x", c.answer);
    EXPECT_EQ(failure_kind(service.base_url() + "/x", 0.2), c.kind);
  }

  int closed_port = FakeAiService().port();
  EXPECT_EQ(failure_kind("http://127.0.0.1:" + std::to_string(closed_port) + "/x", 5), HttpError::Kind::Connection);
}

// The stop lands while the service is silent after its first piece: only a check outside the
// arrival of bytes can notice it before the exchange's ten-minute time-out.
TEST(BackendTransport, AStopClosesASilentConnectionAtOnce) {
  CancelFlag stop;
  std::string received;
  BackendExchange exchange;
  std::future<BackendReply> reply;
  // Declared last, so it goes first: its shutdown frees an exchange that missed the stop.
  HeldStreamServer service(FakeAiService::delta_line("第一段"));
  exchange.method = "POST";
  exchange.url = service.base_url() + "/api/v1/chat/stream";
  exchange.has_body = true;
  exchange.body = "{}";
  exchange.timeout_seconds = 600;
  exchange.stop = &stop;
  reply = std::async(std::launch::async, [&] {
    return perform_backend_exchange(exchange, [&](std::string_view bytes) {
      received.append(bytes);
      stop.set();
      return true;
    });
  });
  ASSERT_TRUE(service.wait_until_clients_left(1, 20.0)) << "the stopped exchange kept its connection";
  BackendReply ended = reply.get();
  EXPECT_TRUE(ended.stopped);
  EXPECT_EQ(ended.status, 200);
  EXPECT_EQ(received, FakeAiService::delta_line("第一段"));
}

}  // namespace
}  // namespace mirandel::ai
