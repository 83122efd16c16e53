// Course files read and sorted through the headless driver, against a fake AI service: a PDF's
// text extracted locally and a picture's recognised by the service, kept as their extractions;
// the AI sorting of the unsorted files really moves them into their folders, on disk and in the
// stored workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "content/document_fixtures.h"
#include "core/json.h"
#include "fakes/fake_ai_service.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::FakeAiService;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

namespace fs = std::filesystem;

// Drives whole course workflows through the command-line driver, with a fake service standing in
// for the AI backend. Each call to run is a new process, so projects, courses and extractions pass
// from one to the next only through the data folder on disk. Ids are made by the program, so a
// test first creates a project, reads its id from the answer, then creates the course, and uses
// both ids in later calls. The tests then compare the answers, the requests the fake received and
// the files on disk.
constexpr const char* CLASSIFY_PATH = "/api/v1/knowledge/classify-files";
constexpr const char* RECOGNIZE_PATH = "/api/v1/knowledge/recognize-image";

// Members are built in the order they are declared and destroyed in reverse. The directory
// therefore exists before its path is used, and LOCALAPPDATA is set before the fake service is
// built; reordering them would break this.
struct ClassifyCli : ::testing::Test {
  TempDir dir;
  // The fake proves the secret of this data folder, the one the driver uses.
  mirandel::testing::ScopedEnv data_folder{"LOCALAPPDATA", (dir / "local").string()};
  FakeAiService service;

  // Runs the driver with `args` and the calls, one JSON array a line, on standard input.
  std::vector<Json> run(const std::string& args, const std::vector<Json>& calls = {}) {
    // The file is rewritten for every run, and with no calls it is empty, so the driver meets the
    // end of its input at once.
    std::string lines;
    for (const Json& call : calls) lines += call.dump() + "\n";
    write_text(dir / "calls.txt", lines);
    std::string command = "LOCALAPPDATA=" + mirandel::testing::shell_quote((dir / "local").string()) +
                          " HOME=" + mirandel::testing::shell_quote(dir.path().string()) +
                          " MIRANDEL_BACKEND_URL=" + mirandel::testing::shell_quote(service.base_url()) + " " +
                          MIRANDEL_CLI_PATH + " " + args + " < " +
                          mirandel::testing::shell_quote((dir / "calls.txt").string());
    // Standard error is not merged here, because every line of the output is parsed as JSON.
    auto [code, out] = mirandel::testing::run_shell(command);
    EXPECT_EQ(code, 0) << out;
    return mirandel::testing::json_lines(out);
  }
};

// Returns a pointer into records, or null when no record has the name; the first match wins. The
// caller must keep records alive and unchanged while using it.
const Json* named(const Json& records, const std::string& name) {
  for (const Json& record : records) {
    if (record["name"] == name) return &record;
  }
  return nullptr;
}

}  // namespace

TEST_F(ClassifyCli, ParsesAPdfLocallyAndAPictureThroughTheService) {
  write_text(dir / "originals" / "lecture.pdf", mirandel::fixtures::make_pdf({"Round robin scheduling"}));
  // These are the eight bytes of the PNG signature followed by "board", 13 bytes in all. The
  // upper-case extension checks that the file type is recognised whatever its case.
  write_text(dir / "originals" / "board.PNG", std::string("\x89PNG\r\n\x1a\nboard"));
  std::string choose;
  for (const char* name : {"lecture.pdf", "board.PNG"}) {
    choose += " --choose " + mirandel::testing::shell_quote((dir / "originals" / name).string());
  }
  std::string p = run("batch", {{"create_project", "P"}})[0]["projects"][0]["id"];
  std::string c = run("batch", {{"create_course", p, "C"}})[0]["projects"][0]["courses"][0]["id"];
  // The chosen paths are options of the driver process, so they must be given to the same run that
  // calls add_course_files.
  Json files = run(choose + " batch", {{"add_course_files", p, c}})[0]["projects"][0]["courses"][0]["files"];
  ASSERT_EQ(files.size(), 2u);
  std::string pdf = named(files, "lecture.pdf")->at("id");
  std::string png = named(files, "board.PNG")->at("id");

  // The spaces around the text must be trimmed: the message below counts 7 characters and the
  // stored section has none of the padding.
  service.answer_data(RECOGNIZE_PATH, {{"text", "  板书：进程调度  "}});
  std::vector<Json> answers =
      run("batch", {{"parse_course_file", p, c, pdf}, {"parse_course_file", p, c, png}, {"get_projects"}});
  ASSERT_EQ(answers.size(), 3u);
  // "Round robin scheduling" is 5 + 1 + 5 + 1 + 10 = 22 characters, on a single page.
  EXPECT_EQ(answers[0]["message"], "本地文字提取完成：1 个位置，22 字符") << answers[0];
  EXPECT_EQ(answers[1]["message"], "图片识别完成：7 个字符") << answers[1];
  // Only the picture went to the service, as the file's bytes in Base64.
  EXPECT_EQ(service.requests_beyond_health(), 1u);
  // Those 13 bytes encode to 20 Base64 characters, the last two being padding.
  EXPECT_EQ(service.last_body(RECOGNIZE_PATH)["image_base64"], "iVBORw0KGgpib2FyZA==");

  Json stored = answers[2]["projects"][0]["courses"][0]["files"];
  EXPECT_EQ(named(stored, "lecture.pdf")->value("ai_status", ""), "文字已提取（尚未 AI 分类）");
  EXPECT_EQ(named(stored, "board.PNG")->value("ai_status", ""), "图片已识别");
  // The extracted text stays out of the project data and is kept in a file named after the course
  // file's id.
  for (const Json& file : stored) EXPECT_FALSE(file.contains("extraction")) << file;
  const fs::path extractions = dir / "local" / "KorvaneDesktop" / "extractions";
  Json pdf_text = Json::parse(mirandel::testing::read_text(extractions / (pdf + ".json")));
  EXPECT_EQ(pdf_text["sections"], Json::parse(R"([{"location": "第 1 页", "text": "Round robin scheduling"}])"));
  Json png_text = Json::parse(mirandel::testing::read_text(extractions / (png + ".json")));
  EXPECT_EQ(png_text["status"], "已识别");
  EXPECT_EQ(png_text["sections"], Json::parse(R"([{"location": "图片文字", "text": "板书：进程调度"}])"));
}

TEST_F(ClassifyCli, MovesTheUnsortedFilesIntoTheFoldersTheServiceNames) {
  // The map iterates in name order, so the files are chosen in that order, and the list of sent
  // names below relies on it.
  const std::map<std::string, std::string> texts = {
      {"cells.txt", "细胞膜与细胞核"},     {"genes.txt", "基因与遗传"}, {"stars.txt", "恒星的演化"},
      {"orbits.md", "# 轨道\n开普勒定律"}, {"misc.txt", "杂项"},        {"sorted.txt", "已在文件夹中"}};
  std::string choose;
  for (const auto& [name, text] : texts) {
    write_text(dir / "originals" / name, text);
    choose += " --choose " + mirandel::testing::shell_quote((dir / "originals" / name).string());
  }
  std::string p = run("batch", {{"create_project", "P"}})[0]["projects"][0]["id"];
  std::string c = run("batch", {{"create_course", p, "生物与天文"}})[0]["projects"][0]["courses"][0]["id"];
  // The answer to the second call holds both the added files and the new folder, so all the ids
  // can be read from setup[1].
  std::vector<Json> setup = run(choose + " batch", {{"add_course_files", p, c}, {"create_folder", p, c, "biology"}});
  Json course = setup[1]["projects"][0]["courses"][0];
  ASSERT_EQ(course["files"].size(), texts.size()) << setup[0];
  std::map<std::string, std::string> id;
  for (const Json& file : course["files"]) id[file["name"]] = file["id"];
  std::string biology = course["folders"][0]["id"];
  run("batch", {{"move_file_to_folder", p, c, id["sorted.txt"], biology}});

  // Biology and BIOLOGY must both land in the existing folder biology, and the padded Astronomy
  // and astronomy must share one new folder. The unknown id is ignored, and 待分类 leaves its file
  // unsorted.
  service.answer_data(CLASSIFY_PATH, {{"assignments",
                                       {{id["cells.txt"], "Biology"},
                                        {id["stars.txt"], " Astronomy "},
                                        {"not-a-file", "Chemistry"},
                                        {id["genes.txt"], "BIOLOGY"},
                                        {id["orbits.md"], "astronomy"},
                                        {id["misc.txt"], "待分类"}}}});
  std::vector<Json> answers = run("batch", {{"classify_course_files", p, c}, {"get_projects"}});
  ASSERT_EQ(answers.size(), 2u);
  // Four files are sorted: cells, genes, stars and orbits. Five are read, because misc.txt needed
  // its text extracted before it could be sent even though it stays unsorted.
  EXPECT_EQ(answers[0]["message"], "AI 分类完成：4 个文件已归类，自动识别 5 个文件内容") << answers[0];

  // The file already in a folder was neither sent nor parsed.
  Json sent = service.last_body(CLASSIFY_PATH);
  EXPECT_EQ(sent["course_name"], "生物与天文");
  EXPECT_EQ(sent["folders"], Json::array({"biology"}));
  std::vector<std::string> sent_names;
  for (const Json& file : sent["files"]) sent_names.push_back(file["name"]);
  EXPECT_EQ(sent_names, (std::vector<std::string>{"cells.txt", "genes.txt", "misc.txt", "orbits.md", "stars.txt"}));
  EXPECT_NE((*named(sent["files"], "orbits.md"))["content"].get<std::string>().find("开普勒定律"), std::string::npos);

  // The answer, the stored workspace and a fresh start all agree; the disk follows.
  Json after_start = run("batch", {{"initialize"}})[0];
  // The same checks run on the classify answer, on the projects read back in the same process, and
  // on those a new process loads from disk.
  for (const Json& projects : {answers[0]["projects"], answers[1]["projects"], after_start["projects"]}) {
    Json sorted = projects[0]["courses"][0];
    ASSERT_EQ(sorted["folders"].size(), 2u) << sorted;
    EXPECT_EQ(sorted["folders"][1]["name"], "Astronomy");
    // Maps each folder's id to its path, so that a file's folder_id can be checked against the
    // directory it really lies in.
    std::map<std::string, std::string> folder_path = {{biology, sorted["folders"][0]["path"]},
                                                      {sorted["folders"][1]["id"], sorted["folders"][1]["path"]}};
    const std::map<std::string, Json> expected_folder = {{"cells.txt", biology},
                                                         {"genes.txt", biology},
                                                         {"sorted.txt", biology},
                                                         {"stars.txt", sorted["folders"][1]["id"]},
                                                         {"orbits.md", sorted["folders"][1]["id"]},
                                                         {"misc.txt", nullptr}};
    for (const auto& [name, folder] : expected_folder) {
      SCOPED_TRACE(name);
      const Json& file = *named(sorted["files"], name);
      // A file without a folder may carry null or an empty string; both are turned into null
      // before the comparison.
      EXPECT_EQ(file["folder_id"].is_null() || file["folder_id"] == "" ? Json(nullptr) : file["folder_id"], folder);
      fs::path path = file["path"].get<std::string>();
      EXPECT_TRUE(fs::is_regular_file(path));
      if (!folder.is_null()) {
        EXPECT_EQ(path.parent_path(), fs::path(folder_path[folder.get<std::string>()]));
      }
      // sorted.txt was in a folder before the sorting began, so its text was not extracted; its
      // status is checked after the loop.
      if (name != "sorted.txt") {
        EXPECT_EQ(file["ai_status"], "文字已提取（尚未 AI 分类）");
      }
    }
  }
  EXPECT_EQ(named(answers[1]["projects"][0]["courses"][0]["files"], "sorted.txt")->value("ai_status", ""), "未解析");
}

TEST_F(ClassifyCli, NamesTheFilesItCouldNotReadWhenNothingCanBeSent) {
  std::string choose;
  // Seven files without content are used because the message names only the first five: f.txt and
  // g.pdf must not appear in it.
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.pdf"}) {
    write_text(dir / "originals" / name, "");
    choose += " --choose " + mirandel::testing::shell_quote((dir / "originals" / name).string());
  }
  std::string p = run("batch", {{"create_project", "P"}})[0]["projects"][0]["id"];
  std::string c = run("batch", {{"create_course", p, "C"}})[0]["projects"][0]["courses"][0]["id"];
  // The order matters: the first call meets a course that has no files yet, the second adds them,
  // and the third finds them all unreadable. The last uses a course id that does not exist.
  std::vector<Json> answers = run(choose + " batch", {{"classify_course_files", p, c},
                                                      {"add_course_files", p, c},
                                                      {"classify_course_files", p, c},
                                                      {"classify_course_files", p, "nope"}});
  // Comparing the whole object also shows that this refusal carries no other fields, such as the
  // project list.
  EXPECT_EQ(answers[0], (Json{{"ok", false}, {"message", "没有待分类的文件"}}));
  EXPECT_EQ(answers[2]["message"], "无法读取以下文件的内容，AI 无法分类：a.txt、b.txt、c.txt、d.txt、e.txt");
  EXPECT_EQ(answers[3], (Json{{"ok", false}, {"message", "找不到该课程"}}));
  EXPECT_EQ(service.requests_beyond_health(), 0u);
}
