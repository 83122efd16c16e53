// Parsing one course file: documents in the limited parse child, images through a fake AI
// service on loopback, and every refusal worded for the page.
#include "api/course_parsing_service.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>

#include "content/document_fixtures.h"
#include "content/isolated_parser.h"
#include "fakes/fake_ai_service.h"
#include "support/temp_dir.h"

namespace mirandel::api {
namespace {

using testing::FakeAiService;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* RECOGNIZE_PATH = "/api/v1/knowledge/recognize-image";
// The first bytes of every PNG, and their Base64.
const std::string PNG_BYTES = "\x89PNG\r\n\x1a\n";
// The eight bytes of PNG_BYTES make two full groups of three and a rest of two, so the Base64 is 4
// + 4 + 3 characters and one "=" of padding, twelve in all. Change one constant and the other must
// follow.
constexpr const char* PNG_BASE64 = "iVBORw0KGgo=";

class CourseParsingTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the store is ready. The tests find this course again as
  // courses.back() of project 0, so a test that adds another course or project could break those
  // lookups.
  void SetUp() override {
    project_id = store->create_project("项目");
    course_id = store->create_course(project_id, "操作系统");
  }

  // Adds a file with these bytes to the course; answers its id.
  std::string add_file(const std::string& name, const std::string& bytes) {
    fs::path source = dir / "originals" / name;
    fs::create_directories(source.parent_path());
    fixtures::write_bytes(source, bytes);
    store->add_files(project_id, course_id, {source.string()});
    return file_record(name)["id"];
  }

  // Reads the store afresh, so a status set by a parse in between is seen. The first match counts,
  // which means file names within one test have to differ. A name that is not there gives JSON
  // null.
  Json file_record(const std::string& name) {
    Json course = store->get_all()[0]["courses"].back();
    for (const Json& file : course["files"]) {
      if (file["name"] == name) return file;
    }
    return nullptr;
  }

  // The path the store recorded for the file, which is the one a parse reads. The refusal cases
  // alter this file and not the source under "originals".
  fs::path managed_path(const std::string& name) { return file_record(name)["path"].get<std::string>(); }

  // Builds another service on the same envelope and fake, so what it stores shows up in `store`. A
  // null `parse` leaves the service to its own document parser, which is how the `parsing` member
  // reads real PDFs; a test passes a function to put another reader in its place.
  CourseParsingService with_parser(ai::DocumentParser parse) {
    return CourseParsingService(envelope, std::make_shared<ai::BackendClient>(service.base_url(), 10.0), nullptr,
                                std::move(parse));
  }

  // Members are built from the top down and destroyed in reverse. The folder comes first because
  // the environment variable and the store point into it, and `parsing` comes after `envelope` and
  // `service` because with_parser reads both.
  TempDir dir;
  testing::ScopedEnv data_folder{"LOCALAPPDATA", dir.path().string()};
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
  std::shared_ptr<WorkspaceEnvelope> envelope = std::make_shared<WorkspaceEnvelope>(store);
  FakeAiService service;
  CourseParsingService parsing = with_parser(nullptr);
  std::string project_id, course_id;
};

TEST_F(CourseParsingTest, ParsesAPdfLocallyAndKeepsItsTextAsTheExtraction) {
  std::string id = add_file("lecture.pdf", fixtures::make_pdf({"Process and thread", "Scheduling"}));
  Json answer = parsing.parse_course_file(project_id, course_id, id);
  materialise_raw_json(answer);
  ASSERT_EQ(answer["ok"], true) << answer;
  Json stored = store->get_file_extraction(project_id, course_id, id);
  ASSERT_EQ(stored["section_count"], 2);
  EXPECT_EQ(answer["message"], "本地文字提取完成：2 个位置，" + stored["character_count"].dump() + " 字符");
  EXPECT_EQ(stored["sections"][0]["text"], "Process and thread");
  Json file = answer["projects"][0]["courses"].back()["files"][0];
  EXPECT_EQ(file["ai_status"], "文字已提取（尚未 AI 分类）");
  EXPECT_TRUE(file.contains("parsed_at"));
  EXPECT_FALSE(file.contains("extraction"));
  EXPECT_EQ(service.requests_beyond_health(), 0u);
}

TEST_F(CourseParsingTest, RecognisesAnImageThroughTheAiService) {
  // Trimming the line breaks and outer blanks leaves 进程, 与 and 线程 with two blanks between them: 2
  // + 1 + 1 + 1 + 2 = 7 characters, the count expected below. Counted in UTF-8 bytes it would be
  // 17.
  service.answer_data(RECOGNIZE_PATH, {{"text", "\n  进程 与 线程  \n"}});
  std::string id = add_file("board.PNG", PNG_BYTES);
  Json answer = parsing.parse_course_file(project_id, course_id, id);
  materialise_raw_json(answer);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["message"], "图片识别完成：7 个字符");
  EXPECT_EQ(service.last_body(RECOGNIZE_PATH), (Json{{"image_base64", PNG_BASE64}}));
  // Only trimmed: the inner blanks a document's cleaning would touch stay.
  Json expected = {{"status", "已识别"},
                   {"character_count", 7},
                   {"section_count", 1},
                   {"truncated", false},
                   {"sections", Json::array({{{"location", "图片文字"}, {"text", "进程 与 线程"}}})}};
  EXPECT_EQ(store->get_file_extraction(project_id, course_id, id), expected);
  EXPECT_EQ(answer["projects"][0]["courses"].back()["files"][0]["ai_status"], "图片已识别");
}

TEST_F(CourseParsingTest, AnImageOfExactlyFifteenMebibytesIsSent) {
  service.answer_data(RECOGNIZE_PATH, {{"text", "大图"}});
  std::string id = add_file("big.jpg", PNG_BYTES);
  // Grows the managed copy after it was added, filling it up with zero bytes. This is the largest
  // size accepted; OneByteTooLarge below goes one byte past it.
  fs::resize_file(managed_path("big.jpg"), MAX_RECOGNISED_IMAGE_BYTES);
  Json answer = parsing.parse_course_file(project_id, course_id, id);
  EXPECT_EQ(answer["message"], "图片识别完成：2 个字符") << answer;
}

// One way for recognition to fail. `asks_service` splits the cases in two: a file that is gone,
// empty or too large is refused before a request is made, while a failed or blank answer comes to
// light after one.
struct ImageRefusal {
  const char* name;
  // Prepares the managed copy at `path` and the fake service.
  std::function<void(const fs::path& path, FakeAiService& service)> prepare;
  const char* message;
  bool asks_service;
};

class ImageRefusals : public CourseParsingTest, public ::testing::WithParamInterface<ImageRefusal> {};

TEST_P(ImageRefusals, AnswerWithTheirMessageAndKeepTheFileUnparsed) {
  const ImageRefusal& c = GetParam();
  std::string id = add_file("photo.png", PNG_BYTES);
  // Runs after the file was added intact, so the refusal comes from the parse and not from
  // add_files.
  c.prepare(managed_path("photo.png"), service);
  Json answer = parsing.parse_course_file(project_id, course_id, id);
  EXPECT_EQ(answer, (Json{{"ok", false}, {"message", c.message}}));
  EXPECT_EQ(service.requests_beyond_health() > 0, c.asks_service);
  EXPECT_EQ(file_record("photo.png")["ai_status"], "未解析");
  EXPECT_EQ(store->get_file_extraction(project_id, course_id, id), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageRefusals,
    ::testing::Values(ImageRefusal{"Gone", [](const fs::path& path, FakeAiService&) { fs::remove(path); },
                                   "图片文件无法读取，可能已移动或删除", false},
                      ImageRefusal{"Empty", [](const fs::path& path, FakeAiService&) { fs::resize_file(path, 0); },
                                   "图片文件为空", false},
                      // Refused by its size alone: a sparse file, never read.
                      ImageRefusal{"OneByteTooLarge",
                                   [](const fs::path& path, FakeAiService&) {
                                     fs::resize_file(path, MAX_RECOGNISED_IMAGE_BYTES + 1);
                                   },
                                   "图片过大（超过 15MB），请压缩后重试", false},
                      ImageRefusal{
                          "ServiceFails",
                          [](const fs::path&, FakeAiService& s) { s.answer_failure(RECOGNIZE_PATH, "视觉模型未配置"); },
                          "视觉模型未配置", true},
                      ImageRefusal{"NoTextFound",
                                   [](const fs::path&, FakeAiService& s) {
                                     // Blanks, line breaks and tabs trim away to nothing, so a
                                     // successful answer from the service still ends as a refusal.
                                     s.answer_data(RECOGNIZE_PATH, {{"text", " \n\t"}});
                                   },
                                   "图片中没有识别到文字", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CourseParsingTest, AFileUnknownToTheCourseIsNotFound) {
  std::string id = add_file("notes.txt", "内容");
  // The first three calls get one id wrong while the other two are real, so a lookup that skips
  // one of the checks is caught; the last call has three empty ids.
  const std::vector<std::array<std::string, 3>> calls = {
      {"nope", course_id, id}, {project_id, "nope", id}, {project_id, course_id, "nope"}, {"", "", ""}};
  for (const auto& [project, course, file] : calls) {
    EXPECT_EQ(parsing.parse_course_file(project, course, file),
              (Json{{"ok", false}, {"message", "找不到该课程文件，请刷新后重试"}}))
        << project << " " << course << " " << file;
  }
}

// A document that kills or stalls its reader ends only the parse child: the call answers the
// kind's damaged message, nothing is stored, and the next file parses as usual.
TEST_F(CourseParsingTest, AHostileDocumentEndsOnlyTheParseChild) {
  // The first script kills its own shell with a signal, the way a crashing parser ends. In the
  // second, exec turns the shell itself into sleep, so ending the child ends the sleep too and
  // leaves no process behind.
  for (const char* behaviour : {"kill -SEGV $$", "exec sleep 30"}) {
    SCOPED_TRACE(behaviour);
    fs::path helper = dir / "hostile-helper";
    testing::write_text(helper, std::string("#!/bin/sh\n") + behaviour + "\n");
    fs::permissions(helper, fs::perms::owner_all);
    // Half a second against a sleep of thirty: the limit cuts the stalled child off, and the test
    // does not wait it out.
    content::IsolationOptions options{.helper = helper, .limits = {.wall_seconds = 0.5}};
    // The lambda holds `options` by reference, which works because both live until the end of this
    // pass and `hostile` is destroyed first.
    CourseParsingService hostile =
        with_parser([&](const std::string& path) { return content::parse_document_isolated(path, options); });
    // The 'k' marks the kill script, giving hostile-a.pdf and hostile-b.pdf. With one shared name,
    // file_record could return the first pass's file in the second.
    std::string id =
        add_file(std::string("hostile-") + (behaviour[0] == 'k' ? "a" : "b") + ".pdf", fixtures::make_pdf({"text"}));
    EXPECT_EQ(hostile.parse_course_file(project_id, course_id, id),
              (Json{{"ok", false}, {"message", "PDF 无法读取，可能已加密或文件损坏"}}));
    EXPECT_EQ(store->get_file_extraction(project_id, course_id, id), nullptr);
  }
  std::string good = add_file("good.txt", "第一讲");
  EXPECT_EQ(parsing.parse_course_file(project_id, course_id, good)["ok"], true);
}

TEST_F(CourseParsingTest, AParserErrorAnswersItsMessage) {
  // The page has no text but the PDF itself opens, so the message differs from the one for a
  // damaged file.
  std::string id = add_file("scan.pdf", fixtures::make_pdf({""}));
  Json answer = parsing.parse_course_file(project_id, course_id, id);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["message"], "没有提取到可选择的文字；扫描型文件需要后续 OCR 功能");
}

// The service's refusal reaches the page as it is worded; a name it leaves empty or "待分类"
// keeps the file unsorted, and no folder is made for it.
TEST_F(CourseParsingTest, ClassificationAnswersTheServicesRefusalAndLeavesUnnamedFilesUnsorted) {
  constexpr const char* CLASSIFY_PATH = "/api/v1/knowledge/classify-files";
  std::string first = add_file("a.txt", "第一讲");
  std::string second = add_file("b.txt", "第二讲");
  service.answer_failure(CLASSIFY_PATH, "模型额度已用完");
  EXPECT_EQ(parsing.classify_course_files(project_id, course_id), (Json{{"ok", false}, {"message", "模型额度已用完"}}));

  // Replaces the failure scripted above. The assignments map a file's id to a category name, and
  // neither blanks nor 待分类 counts as one, hence 0 files sorted.
  service.answer_data(CLASSIFY_PATH, {{"assignments", {{first, "  "}, {second, "待分类"}}}});
  Json answer = parsing.classify_course_files(project_id, course_id);
  EXPECT_EQ(answer["message"], "AI 分类完成：0 个文件已归类") << answer;
  Json course = store->get_all()[0]["courses"].back();
  EXPECT_TRUE(course.value("folders", Json::array()).empty()) << course;
  for (const Json& file : course["files"]) EXPECT_TRUE(file["folder_id"].is_null()) << file;
}

}  // namespace
}  // namespace mirandel::api
