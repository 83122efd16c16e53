// Importing a local text file as a course note, driven through mirandel-cli with the file
// dialog answered on the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/web_clip_service.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

// Each call starts a new mirandel-cli process, so the project, course and notes carry over only
// through the data folder. SetUp creates one of each parent, and ids_ keeps their ids in the order
// the import method takes them.
class TxtNoteImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string p = call("", "create_project", {"P"})["projects"][0]["id"];
    std::string c = call("", "create_course", {p, "C"})["projects"][0]["courses"][0]["id"];
    ids_ = {p, c};
  }

  // One call of mirandel-cli with this test's data folder; `dialog` answers its dialog.
  Json call(const std::string& dialog, const std::string& method, const std::vector<std::string>& args) {
    std::string command = "LOCALAPPDATA=" + shell_quote(data_.path().string()) + " " + MIRANDEL_CLI_PATH + " " +
                          dialog + " call " + method;
    // Each argument becomes a JSON string and is then quoted for the shell, so P arrives as "P"
    // with its double quotes intact.
    for (const std::string& arg : args) command += " " + shell_quote(dump_compact(Json(arg)));
    auto [code, out] = run_shell(command);
    EXPECT_EQ(code, 0) << command;
    std::vector<Json> lines = json_lines(out);
    // A run that printed nothing yields a null value, so the caller's own checks fail instead of
    // front() reading an empty vector.
    return lines.empty() ? Json() : lines.front();
  }

  Json import(const std::filesystem::path& file) {
    return call("--choose " + shell_quote(file.string()), "import_course_note_txt", ids_);
  }

  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    std::filesystem::path path = data_ / "files" / name;
    write_text(path, bytes);
    return path;
  }

  // Follows the first project and course, the ones SetUp made, so the answer must carry the
  // project list; a refusal does not.
  static Json notes_of(const Json& answer) { return answer["projects"][0]["courses"][0]["notes"]; }

  TempDir data_;
  std::vector<std::string> ids_;
};

TEST_F(TxtNoteImport, ReadsGb18030TextWithItsCharacters) {
  // "\n 线性 代数复习提纲\n第一章" in GB18030, with a character outside GBK (U+20000, four bytes).
  const std::string gb18030 =
      "\n \xCF\xDF\xD0\xD4 \xB4\xFA\xCA\xFD\xB8\xB4\xCF\xB0\xCC\xE1\xB8\xD9\n\xB5\xDA\xD2\xBB\xD5\xC2\x95\x32\x82\x36";
  // The upper-case extension is deliberate: the check for .txt must ignore case.
  const auto path = file("提纲.TXT", gb18030);
  Json answer = import(path);
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["cancelled"], false);
  EXPECT_EQ(answer["message"], "已导入 TXT 笔记：《线性代数复》");
  Json note = notes_of(answer)[0];
  // The title is the first five characters with blanks left out, so the space after the second
  // character is skipped. The body loses only its leading blank space and keeps the inner space
  // and line break.
  EXPECT_EQ(note["title"], "线性代数复");
  EXPECT_EQ(note["body"], "线性 代数复习提纲\n第一章\xF0\xA0\x80\x80");
  EXPECT_EQ(note["type"], "txt_import");
  EXPECT_EQ(note["source"], Json({{"kind", "txt_file"}, {"title", "提纲.TXT"}, {"path", path.string()}}));
}

TEST_F(TxtNoteImport, DropsAUtf8ByteOrderMark) {
  Json answer = import(file("bom.txt",
                            "\xEF\xBB\xBF"
                            "Hello world"));
  EXPECT_EQ(answer["message"], "已导入 TXT 笔记：《Hello》") << answer;
  EXPECT_EQ(notes_of(answer)[0]["body"], "Hello world");
}

TEST_F(TxtNoteImport, RefusesWhatItCannotImportAndAddsNoNote) {
  // The largest size still accepted; one more byte makes the refused case below.
  const std::string at_limit(api::WebClipService::MAX_TXT_BYTES, 'a');
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  // missing.txt is never written, and blank.txt includes U+3000, the ideographic space, which must
  // count as blank too.
  const Case cases[] = {
      {file("notes.md", "# 标题"), "仅支持导入 TXT 文本文件"},
      {file("no_extension", "text"), "仅支持导入 TXT 文本文件"},
      {data_ / "files" / "missing.txt", "文件不存在，请确认路径"},
      {file("big.txt", at_limit + "a"), "TXT 文件过大（超过 5 MB），无法导入"},
      {file("blank.txt", " \n\t\xE3\x80\x80\n"), "TXT 文件内容为空"},
  };
  for (const Case& c : cases) {
    Json answer = import(c.path);
    // Comparing the whole object also rules out extra keys, such as a project list.
    EXPECT_EQ(answer, Json({{"ok", false}, {"message", c.message}})) << c.path;
  }
  // A file of exactly the limit is still imported.
  EXPECT_EQ(import(file("limit.txt", at_limit))["ok"], true);
  // The one note is from the import at the limit, so none of the refused files left anything
  // behind.
  EXPECT_EQ(notes_of(call("", "get_projects", {})).size(), 1u);
}

TEST_F(TxtNoteImport, ACancelledDialogChangesNothing) {
  Json answer = call("--cancel-dialogs", "import_course_note_txt", ids_);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["cancelled"], true);
  // Cancelling is a success without a message, and the answer still carries the projects.
  EXPECT_FALSE(answer.contains("message"));
  EXPECT_EQ(notes_of(answer).size(), 0u) << answer;
}

TEST_F(TxtNoteImport, AMissingCourseIsTheStoresRefusal) {
  // The file itself is valid, so the refusal can only come from the unknown course id.
  ids_[1] = "no-such-course";
  EXPECT_EQ(import(file("a.txt", "text"))["message"], "找不到该课程，请刷新后重试");
}

}  // namespace
