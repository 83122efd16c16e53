// Course chat finds the material for a Chinese question: what the AI service receives as the
// course's context when the answer is in a short note behind a long first file.
#include <gtest/gtest.h>

#include "api/course_chat_service.h"
#include "fakes/fake_ai_service.h"
#include "support/temp_dir.h"

namespace mirandel::api {
namespace {

using testing::FakeAiService;
using testing::TempDir;

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(CourseChatRetrieval, ChineseQuestionSendsTheAnsweringNoteFirst) {
  TempDir dir;
  testing::ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  auto store = std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
  const std::string project_id = store->create_project("项目");
  const std::string course_id = store->create_course(project_id, "生物学");

  // A cell-biology PDF, first in the course, whose pages say much and never answer.
  testing::write_text(dir / "user" / "细胞生物学.pdf", "%PDF");
  store->add_files(project_id, course_id, {(dir / "user" / "细胞生物学.pdf").string()});
  std::string file_id = store->with_document([&](const Json& doc) {
    for (const Json& project : doc) {
      if (project["id"] == project_id) return project["courses"][0]["files"][0]["id"].get<std::string>();
    }
    return std::string();
  });
  Json sections = Json::array();
  for (int page = 1; page <= 3; ++page) {
    sections.push_back(
        Json{{"location", "第 " + std::to_string(page) + " 页"},
             {"text", repeat("细胞膜由磷脂双分子层构成，它的作用是控制物质进出细胞，主动运输需要能量。", 10)}});
  }
  store->save_file_extraction(project_id, course_id, file_id, Json{{"sections", sections}});
  // A paper abstract assigned to the course, written as the research side stores it.
  Json doc = Json::parse(testing::read_text(dir / "workspace.json"));
  for (Json& project : doc) {
    if (project["id"] != project_id) continue;
    project["papers"] = Json::array({Json{{"id", "p1"},
                                          {"title", "Membrane transport"},
                                          {"course_id", course_id},
                                          {"abstract", "We review active transport across cell membranes."}}});
  }
  testing::write_text(dir / "workspace.json", doc.dump(2));
  store->add_note(project_id, course_id, "光合作用", "叶绿体是光合作用的场所。光合作用需要光、水和二氧化碳。");

  FakeAiService service;
  service.answer_data("/api/v1/chat", Json{{"answer", "需要光、水和二氧化碳 [S1]。"}, {"model", "m"}});
  CourseChatService chat{std::make_shared<WorkspaceEnvelope>(store),
                         std::make_shared<WindowSlot>(),
                         std::make_shared<ai::CourseMaterial>(store, nullptr),
                         std::make_shared<ai::BackendClient>(service.base_url(), 10.0),
                         std::make_shared<ai::ChatTranscriptStore>(dir / "chat_transcripts.json"),
                         nullptr};

  Json answer = chat.course_ai_chat(project_id, course_id, "光合作用需要什么？");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  std::string context = service.last_body("/api/v1/chat")["course_context"].get<std::string>();
  EXPECT_EQ(context.rfind("[S1] 类型：note；标题：光合作用；位置：课程笔记\n叶绿体是光合作用的场所。", 0), 0u)
      << context;
  EXPECT_NE(context.find("[S2] 类型：file；标题：细胞生物学.pdf"), std::string::npos);
  EXPECT_EQ(answer["data"]["citations"][0]["title"], "光合作用");
  EXPECT_EQ(answer["data"]["context_stats"]["matched"], true);
}

}  // namespace
}  // namespace mirandel::api
