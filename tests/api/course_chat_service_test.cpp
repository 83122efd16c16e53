// Course chat against a fake AI service on loopback: what the service receives, what the page
// receives in the answer and through the stream pushes, stopping streams, and saving.
#include "api/course_chat_service.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include "api/projects_service.h"
#include "fakes/fake_ai_service.h"
#include "fakes/held_stream_server.h"
#include "support/temp_dir.h"

namespace mirandel::api {
namespace {

using testing::AiAnswer;
using testing::FakeAiService;
using testing::HeldStreamServer;
using testing::StreamPiece;
using testing::TempDir;
namespace fs = std::filesystem;

// The main window as the stream sees it: records what is pushed into the page.
class RecordingWindow : public WebWindow {
 public:
  void load_url(const std::string&) override {}
  std::string current_url() override { return ""; }
  Json evaluate_script(const std::string&, double) override { return nullptr; }
  void run_script(const std::string&) override {}
  void push(const std::string& name, const Json& payload) override {
    char thread_name[16] = "";
    pthread_getname_np(pthread_self(), thread_name, sizeof(thread_name));
    std::lock_guard<std::mutex> lock(mutex_);
    pushes_.emplace_back(name, payload);
    push_threads_.insert(thread_name);
    changed_.notify_all();
  }
  void show() override {}
  void hide() override {}
  void set_title(const std::string&) override {}
  void toggle_fullscreen() override {}
  void on_loaded(std::function<void()>) override {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string&, const std::vector<FileFilter>&,
                                                           bool) override {
    return chosen;
  }
  std::optional<std::string> save_file_dialog(const std::string&, const std::string&,
                                              const std::vector<FileFilter>&) override {
    return std::nullopt;
  }

  std::vector<std::pair<std::string, Json>> pushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_;
  }
  // The names of the threads that pushed.
  std::set<std::string> push_threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return push_threads_;
  }
  // Waits until a push named `name` arrived; false after 20 s.
  bool wait_for(const std::string& name, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t seen = 0;
      for (const auto& push : pushes_) seen += push.first == name;
      return seen >= count;
    });
  }

  std::optional<std::vector<std::string>> chosen;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> pushes_;
  std::set<std::string> push_threads_;
};

class CourseChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_id = store->create_project("项目");
    course_id = store->create_course(project_id, "机器学习");
    store->add_note(project_id, course_id, "RNN 笔记", "循环神经网络 RNN 处理序列。");
    slot->attach(window);
  }

  TempDir dir;
  testing::ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
  std::shared_ptr<WorkspaceEnvelope> envelope = std::make_shared<WorkspaceEnvelope>(store);
  std::shared_ptr<WindowSlot> slot = std::make_shared<WindowSlot>();
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::shared_ptr<ai::ChatAttachments> attachments = std::make_shared<ai::ChatAttachments>();
  FakeAiService service;
  std::shared_ptr<ai::ChatTranscriptStore> transcripts =
      std::make_shared<ai::ChatTranscriptStore>(dir / "chat_transcripts.json");
  int waits = 0;
  CourseChatService chat{envelope,
                         slot,
                         std::make_shared<ai::CourseMaterial>(store, attachments),
                         std::make_shared<ai::BackendClient>(service.base_url(), 10.0),
                         transcripts,
                         [this] { ++waits; }};
  std::string project_id, course_id;

  // A chat service whose AI service sends every stream one piece and then holds it open in
  // silence. Its time-out is far beyond any wait of the tests: only a stop ends such a stream.
  std::unique_ptr<CourseChatService> chat_held_by(const HeldStreamServer& held) {
    return std::make_unique<CourseChatService>(envelope, slot, std::make_shared<ai::CourseMaterial>(store, attachments),
                                               std::make_shared<ai::BackendClient>(held.base_url(), 600.0), transcripts,
                                               nullptr);
  }
};

TEST_F(CourseChatTest, PlainChatSendsTheContextAndAnswersWithSourcesAndCitations) {
  service.answer_data("/api/v1/chat", Json{{"answer", "RNN 处理序列 [S1]。"}, {"model", "m"}},
                      Json{{"request_id", "from-service"}});
  Json history = Json::array();
  for (int i = 0; i < 30; ++i) {
    history.push_back(Json{{"role", i % 3 == 2 ? "system" : (i % 2 ? "assistant" : "user")},
                           {i % 2 ? "content" : "text", std::string(7000, 'h')}});
  }
  Json answer = chat.course_ai_chat(project_id, course_id, "  什么是\n RNN  ", nullptr, history, "", nullptr, "");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["message"], "AI 已结合相关课程资料回答");
  EXPECT_EQ(answer["data"]["model"], "m");
  EXPECT_EQ(answer["data"]["request_id"], "from-service");
  EXPECT_EQ(answer["data"]["sources"][0]["title"], "RNN 笔记");
  EXPECT_EQ(answer["data"]["citations"][0]["id"], "S1");
  EXPECT_EQ(answer["data"]["context_stats"]["notes"], 1);
  EXPECT_EQ(answer["meta"]["request_id"], "from-service");
  EXPECT_EQ(waits, 1);

  Json sent = service.last_body("/api/v1/chat");
  EXPECT_EQ(sent["course_name"], "机器学习");
  EXPECT_EQ(sent["message"], "什么是 RNN");
  EXPECT_NE(sent["course_context"].get<std::string>().find("[S1] 类型：note；标题：RNN 笔记"), std::string::npos);
  ASSERT_TRUE(sent["history"].is_array());
  EXPECT_LE(sent["history"].size(), 12u);
  for (const Json& turn : sent["history"]) {
    EXPECT_NE(turn["role"], "system");
    EXPECT_EQ(turn["content"].get<std::string>().size(), 6000u);
    EXPECT_FALSE(turn.contains("text"));
  }
  EXPECT_FALSE(sent.contains("request_id"));
}

TEST_F(CourseChatTest, RefusalsNameWhatIsWrong) {
  struct Case {
    std::string name;
    std::function<Json()> call;
    std::string message;
  };
  service.answer_failure("/api/v1/chat", "模型不可用");
  const Case cases[] = {
      {"blank question", [&] { return chat.course_ai_chat(project_id, course_id, " \n\u3000 "); },
       "请输入想询问的问题"},
      {"blank stream question", [&] { return chat.course_ai_chat_stream(project_id, course_id, "\n"); },
       "请输入想询问的问题"},
      {"unknown course", [&] { return chat.course_ai_chat(project_id, "nope", "问题"); }, "找不到该课程，请刷新后重试"},
      {"unknown project", [&] { return chat.get_course_chat("nope", course_id); }, "找不到该课程，请刷新后重试"},
      {"service failure", [&] { return chat.course_ai_chat(project_id, course_id, "问题"); }, "模型不可用"},
      {"nothing to stop", [&] { return chat.cancel_course_chat("unknown"); }, "当前没有可停止的课程对话"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), (Json{{"ok", false}, {"message", c.message}})) << c.name;
  EXPECT_EQ(service.requests_to("/api/v1/chat/stream").size(), 0u);
}

TEST_F(CourseChatTest, StreamPushesEachPieceThenTheWholeAnswer) {
  service.answer_stream("/api/v1/chat/stream", {"RNN ", "处理序列", " [S1]"});
  Json started =
      chat.course_ai_chat_stream(project_id, course_id, "RNN 是什么", nullptr, nullptr, "course", nullptr, "");
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["message"], "已开始生成");
  std::string id = started["request_id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(started["sources"][0]["id"], "S1");
  ASSERT_TRUE(window->wait_for("dshStreamDone"));

  auto pushes = window->pushes();
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes[0], (std::pair<std::string, Json>{"dshStreamChunk", Json{{"request_id", id}, {"text", "RNN "}}}));
  EXPECT_EQ(pushes[1].second["text"], "处理序列");
  EXPECT_EQ(pushes[2].second["text"], " [S1]");
  const Json& done = pushes[3].second;
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["text"], "RNN 处理序列 [S1]");
  EXPECT_EQ(done["request_id"], id);
  EXPECT_EQ(done["citations"][0]["source_key"], started["sources"][0]["source_key"]);
  EXPECT_EQ(service.last_body("/api/v1/chat/stream")["request_id"], id);
  // The worker names its thread within the system's 15 characters.
  EXPECT_EQ(window->push_threads(), std::set<std::string>{"CourseChat"});
  // The stream gave its slot back before its last push: it can no longer be stopped, and the
  // course takes the next question at once.
  EXPECT_EQ(chat.cancel_course_chat(id)["message"], "当前没有可停止的课程对话");
  EXPECT_EQ(chat.course_ai_chat_stream(project_id, course_id, "再问")["ok"], true);
}

TEST_F(CourseChatTest, StoppedStreamSendsNothingMoreAndLongIdsAreCut) {
  AiAnswer held;
  held.content_type = "text/event-stream";
  held.pieces = {StreamPiece{FakeAiService::delta_line("第一段")},
                 StreamPiece{FakeAiService::delta_line("第二段"), 0, true}};
  held.hold_open_after_pieces = true;
  service.answer("/api/v1/chat/stream", held);
  std::string long_id(200, 'r');
  Json started = chat.course_ai_chat_stream(project_id, course_id, "问题", nullptr, nullptr, "", nullptr, long_id);
  ASSERT_EQ(started["request_id"], std::string(120, 'r'));
  ASSERT_TRUE(window->wait_for("dshStreamChunk"));
  EXPECT_EQ(chat.cancel_course_chat(long_id),
            (Json{{"ok", true}, {"cancelled", true}, {"message", "正在停止 AI 生成"}}));
  service.release();
  EXPECT_TRUE(service.wait_until_client_left(10.0)) << "stopping did not close the connection";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto pushes = window->pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].second["text"], "第一段");
}

// The AI service goes silent after its first piece: the stop must close the connection
// without waiting for more of the answer.
TEST_F(CourseChatTest, StopClosesTheServiceConnectionAtOnceAndFreesTheCourse) {
  HeldStreamServer held(FakeAiService::delta_line("第一段"));
  auto held_chat = chat_held_by(held);
  ASSERT_EQ(held_chat->course_ai_chat_stream(project_id, course_id, "问题", nullptr, nullptr, "", nullptr, "r1")["ok"],
            true);
  ASSERT_TRUE(window->wait_for("dshStreamChunk"));
  EXPECT_EQ(window->pushes()[0].second, (Json{{"request_id", "r1"}, {"text", "第一段"}}));
  EXPECT_EQ(held_chat->cancel_course_chat("r1")["ok"], true);
  ASSERT_TRUE(held.wait_until_clients_left(1, 20.0)) << "stopping left the connection open";

  // The worker ends just after the connection closed; then the course is free again.
  Json stop = Json::object();
  for (int i = 0; i < 500 && stop.value("ok", true); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = held_chat->cancel_course_chat("r1");
  }
  EXPECT_EQ(stop["message"], "当前没有可停止的课程对话");
  EXPECT_EQ(held_chat->course_ai_chat_stream(project_id, course_id, "再问", nullptr, nullptr, "", nullptr, "r2")["ok"],
            true);
  EXPECT_EQ(window->pushes().size(), 1u) << "a stopped stream pushed more";
  held_chat->cancel_course_chat("r2");
}

TEST_F(CourseChatTest, StreamsAreLimitedToOnePerCourseAndFourInAll) {
  constexpr const char* TOO_MANY = "同时进行的 AI 对话过多，请稍后再试";
  constexpr const char* RUNNING = "该对话请求仍在进行中";
  std::vector<std::string> courses{course_id};
  for (int i = 1; i < 12; ++i) courses.push_back(store->create_course(project_id, "课程" + std::to_string(i)));
  struct Call {
    size_t course;
    std::string request_id;
    std::string refusal;  // empty: the stream starts
  };
  struct Case {
    std::string name;
    std::vector<Call> calls;
  };
  std::vector<Case> cases = {
      {"five on one course",
       {{0, "a", ""}, {0, "b", TOO_MANY}, {0, "c", TOO_MANY}, {0, "d", TOO_MANY}, {0, "e", TOO_MANY}}},
      {"a request id already running, on any course", {{0, "same", ""}, {0, "same", RUNNING}, {1, "same", RUNNING}}},
      {"twelve across courses", {}},
  };
  for (size_t i = 0; i < courses.size(); ++i) {
    cases.back().calls.push_back({i, "r" + std::to_string(i), i < CourseChatService::MAX_STREAMS ? "" : TOO_MANY});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldStreamServer held(FakeAiService::delta_line("第一段"));
    auto held_chat = chat_held_by(held);
    std::vector<std::string> started;
    for (const Call& call : c.calls) {
      Json answer = held_chat->course_ai_chat_stream(project_id, courses[call.course], "问题", nullptr, nullptr, "",
                                                     nullptr, call.request_id);
      if (call.refusal.empty()) {
        EXPECT_EQ(answer["ok"], true) << call.request_id << " " << answer.dump();
        started.push_back(call.request_id);
      } else {
        EXPECT_EQ(answer, (Json{{"ok", false}, {"message", call.refusal}})) << call.request_id;
      }
    }
    // Only the streams that started reached the service; each is stopped again.
    EXPECT_TRUE(held.wait_for_requests(started.size(), 20.0));
    EXPECT_EQ(held.requests(), started.size());
    for (const std::string& id : started) EXPECT_EQ(held_chat->cancel_course_chat(id)["ok"], true);
    EXPECT_TRUE(held.wait_until_clients_left(started.size(), 20.0));
  }
}

TEST_F(CourseChatTest, StreamFailureReachesThePageAsAFailedDone) {
  AiAnswer broken;
  broken.status = 500;
  broken.body = R"({"detail": "服务内部错误"})";
  service.answer("/api/v1/chat/stream", broken);
  Json started = chat.course_ai_chat_stream(project_id, course_id, "问题");
  ASSERT_EQ(started["ok"], true);
  ASSERT_TRUE(window->wait_for("dshStreamDone"));
  Json done = window->pushes().back().second;
  EXPECT_EQ(done["ok"], false);
  EXPECT_FALSE(done["text"].get<std::string>().empty());
  EXPECT_EQ(done["citations"], Json::array());
  // A failed stream frees its course too.
  EXPECT_EQ(chat.course_ai_chat_stream(project_id, course_id, "再问")["ok"], true);
}

TEST_F(CourseChatTest, SavedChatKeepsTheFullTranscriptAndACompactCopy) {
  Json messages = Json::array();
  for (int i = 0; i < 250; ++i) {
    messages.push_back(
        Json{{"role", i % 2 ? "assistant" : "user"},
             {"text", std::to_string(i) + std::string(2100, 'z')},
             {"citations", Json::array({"S1", 0, false, ""})},
             {"sources", Json::array({Json{{"id", "S1"}, {"title", std::string(600, 't')}, {"text", "x"}}})}});
  }
  Json saved = chat.save_course_chat(project_id, course_id, messages);
  ASSERT_EQ(saved["ok"], true) << saved.dump().substr(0, 300);
  EXPECT_EQ(saved["message"], "对话已保存");

  Json transcript = transcripts->get(project_id, course_id);
  ASSERT_EQ(transcript.size(), 200u);
  EXPECT_EQ(transcript[0]["text"].get<std::string>().substr(0, 2), "50");
  Json compact = store->get_all()[0]["courses"][0]["chat_messages"];
  ASSERT_EQ(compact.size(), 100u);
  EXPECT_EQ(compact[0]["text"].get<std::string>().size(), 2000u);
  EXPECT_EQ(compact[0]["citations"], Json::array({"S1"}));
  EXPECT_EQ(compact[0]["sources"][0]["title"].get<std::string>().size(), 500u);
  EXPECT_FALSE(compact[0]["sources"][0].contains("text"));

  EXPECT_EQ(chat.get_course_chat(project_id, course_id)["messages"], transcript);
  // Older data with only the compact copy still loads.
  transcripts->clear();
  EXPECT_EQ(chat.get_course_chat(project_id, course_id)["messages"], compact);

  Json missing = chat.save_course_chat(project_id, "gone", messages);
  EXPECT_EQ(missing, (Json{{"ok", false}, {"message", "找不到该课程，请刷新后重试"}}));
}

// A stopped or failed answer is still marked after a reload, from either copy.
TEST_F(CourseChatTest, SavedAnswersKeepHowTheyEnded) {
  Json messages = Json::array({Json{{"role", "user"}, {"text", "问"}},
                               Json{{"role", "assistant"}, {"text", "半截"}, {"status", "stopped"}},
                               Json{{"role", "assistant"}, {"text", "对话请求失败"}, {"status", "failed"}},
                               Json{{"role", "assistant"}, {"text", "答"}, {"status", "streaming"}}});
  ASSERT_EQ(chat.save_course_chat(project_id, course_id, messages)["ok"], true);
  for (bool transcript_kept : {true, false}) {
    SCOPED_TRACE(transcript_kept ? "transcript" : "compact copy");
    if (!transcript_kept) transcripts->clear();
    Json loaded = chat.get_course_chat(project_id, course_id)["messages"];
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_FALSE(loaded[0].contains("status"));
    EXPECT_EQ(loaded[1]["status"], "stopped");
    EXPECT_EQ(loaded[2]["status"], "failed");
    EXPECT_FALSE(loaded[3].contains("status"));
  }
}

// The workspace refuses the compact copy for a course it does not hold; the transcript must not
// be written before that is known.
TEST_F(CourseChatTest, SavingForAMissingCourseWritesNoTranscript) {
  struct Case {
    std::string name, project, course, message;
  };
  const Case cases[] = {
      {"missing course", project_id, "gone", "找不到该课程，请刷新后重试"},
      {"missing project", "gone", course_id, "找不到该项目，请刷新后重试"},
  };
  Json one = Json::array({Json{{"role", "user"}, {"text", "问题"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat.save_course_chat(c.project, c.course, one), (Json{{"ok", false}, {"message", c.message}}));
    EXPECT_EQ(transcripts->get_all(), Json::array());
  }
}

// A transcript goes with its course or project, so a later course can never show it.
TEST_F(CourseChatTest, DeletingACourseOrProjectDeletesItsTranscripts) {
  ProjectsService projects(envelope, transcripts);
  ASSERT_EQ(ProjectsService::create_course(projects, project_id, "数据结构")["ok"], true);
  std::string other_course = store->get_all()[0]["courses"][1]["id"];
  Json one = Json::array({Json{{"role", "user"}, {"text", "问题"}}});
  chat.save_course_chat(project_id, course_id, one);
  chat.save_course_chat(project_id, other_course, one);
  std::string another_project = store->create_project("另一个项目");
  chat.save_course_chat(another_project, store->create_course(another_project, "课程"), one);

  ASSERT_EQ(projects.delete_course(project_id, course_id)["ok"], true);
  EXPECT_EQ(transcripts->get(project_id, course_id), Json::array());
  EXPECT_EQ(transcripts->get(project_id, other_course).size(), 1u);
  ASSERT_EQ(projects.delete_project(project_id)["ok"], true);
  EXPECT_EQ(transcripts->get_all().size(), 1u);
  EXPECT_EQ(transcripts->get_all()[0]["project_id"], another_project);
}

TEST_F(CourseChatTest, AttachmentsAreReadFromTheChosenFilesFirstFiveOnly) {
  std::vector<std::string> chosen;
  for (int i = 0; i < 7; ++i) {
    fs::path file = dir / ("附件" + std::to_string(i) + ".txt");
    testing::write_text(file, "附件正文 " + std::to_string(i));
    chosen.push_back(file.string());
  }
  fs::path binary = dir / "图片.bin";
  testing::write_text(binary, std::string("\x89PNG\0\0data", 10));
  chosen[1] = binary.string();
  window->chosen = chosen;
  Json answer = chat.select_chat_attachments();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  ASSERT_EQ(answer["attachments"].size(), 5u);
  EXPECT_EQ(answer["attachments"][1], (Json{{"id", ""}, {"name", "图片.bin"}, {"readable", false}}));
  EXPECT_EQ(answer["message"], "已添加可读取的附件");
  std::string id = answer["attachments"][0]["id"];
  ASSERT_EQ(id.size(), 32u);
  EXPECT_NE(attachments->find(id)->second.find("附件正文 0"), std::string::npos);

  // The attachment leads the context of the next question.
  service.answer_data("/api/v1/chat", Json{{"answer", "好"}});
  Json reply = chat.course_ai_chat(project_id, course_id, "RNN", Json::array({id}));
  EXPECT_EQ(reply["data"]["sources"][0]["type"], "attachment");

  window->chosen = std::nullopt;
  EXPECT_EQ(chat.select_chat_attachments(), (Json{{"ok", true}, {"cancelled", true}, {"attachments", Json::array()}}));
}

}  // namespace
}  // namespace mirandel::api
