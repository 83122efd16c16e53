// Course material: which material becomes a candidate in which scope, the ranking and budget
// of a question's context, the knowledge sources, finding a course, reading a chosen file into
// an attachment; the cache of parsed texts follows the files it came from.
#include "ai/course_material.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace mirandel::ai {
namespace {

using testing::TempDir;

// Keeps the gathered order, so comparing the result with a literal list checks order, duplicates
// and absences in one step.
std::vector<std::string> keys(const std::vector<ChatCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.source_key);
  return out;
}

// A source without the key gives an empty string, so a missing key shows up as a mismatch in the
// compared list instead of an exception.
std::vector<std::string> ids_of(const Json& sources, const char* key = "source_key") {
  std::vector<std::string> out;
  for (const Json& s : sources) out.push_back(s.value(key, ""));
  return out;
}

// Repeats a whole string, since std::string's own count constructor takes a single char and a
// Chinese character needs several bytes in UTF-8.
std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// GoogleTest builds a new fixture for each test, so the directory, the store, the attachments, the
// cache inside the material and the parse count all start fresh. Tests put text in either as a
// stored sidecar (stored_file) or as a parser answer (parsed_files), and then ask the material for
// it.
class CourseMaterialTest : public ::testing::Test {
 protected:
  // Must stay the first member: the store's paths are built from it, and members are destroyed in
  // reverse order, so the directory outlives everything that uses it.
  TempDir dir;
  std::shared_ptr<workspace::WorkspaceStore> store =
      std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json", dir / "extractions");
  std::shared_ptr<ChatAttachments> attachments = std::make_shared<ChatAttachments>();
  // Counts calls of the parser, failed ones included. Tests read it to tell a cached text from a
  // second parse.
  int parses = 0;
  // The parser's answers by full path, in the form sections() builds. A path without an entry
  // counts as a format the parser does not know.
  std::map<std::string, Json> parsed_files;
  std::string failing_file;  // the parser meets a disk error on this one
  // The parser captures the fixture and looks its answer up at call time, so a test may add or
  // replace entries after the material is built. The two exceptions matter: attach_file falls back
  // to the raw bytes after a ValidationError but lets an IoError through.
  CourseMaterial material{store, attachments, [this](const std::string& path) {
                            ++parses;
                            if (path == failing_file) throw IoError(IoError::Operation::Read, path, EIO);
                            auto it = parsed_files.find(path);
                            if (it == parsed_files.end()) throw ValidationError("无法解析");
                            return it->second;
                          }};

  // Builds the one shape that stored sidecars and parser answers share: an object whose "sections"
  // list holds location and text pairs.
  static Json sections(std::initializer_list<std::pair<const char*, std::string>> items) {
    Json list = Json::array();
    for (const auto& [location, body] : items) list.push_back(Json{{"location", location}, {"text", body}});
    return Json{{"sections", list}};
  }
  // A file whose text is stored in its sidecar.
  Json stored_file(const std::string& id, const std::string& name, const Json& extraction) {
    // Only the sidecar is written. Nothing is created at the path, and the parser has no entry for
    // it, so any text found for this file came from the store.
    store->write_extraction_file(id, extraction);
    return Json{{"id", id}, {"name", name}, {"path", (dir / name).string()}};
  }
  // Gives each file a 32-character id that differs by one letter, which keeps the expected keys
  // easy to read.
  static std::string hex_id(char c) { return std::string(32, c); }
};

TEST_F(CourseMaterialTest, GathersFilesPapersNotesThenAttachmentsAndNamesWhatHadNoText) {
  Json file =
      stored_file(hex_id('a'), "讲义.pdf", sections({{"第 1 页", "梯度下降"}, {"第 2 页", "  "}, {"", "反向传播"}}));
  // Its only section is blank, so the file yields no candidate and has to be named among the
  // skipped ones.
  Json empty_file = stored_file(hex_id('b'), "空白.pdf", sections({{"第 1 页", " "}}));
  // No sidecar is written for this file, so its text has to come from the parser.
  Json parsed = Json{{"id", hex_id('c')}, {"name", "笔记.txt"}, {"path", (dir / "笔记.txt").string()}};
  parsed_files[(dir / "笔记.txt").string()] = sections({{"正文", "现场解析的文字"}});
  Json course = Json{{"id", "c1"},
                     {"files", Json::array({file, "not an object", empty_file, parsed})},
                     {"notes", Json::array({Json{{"id", "n1"}, {"title", ""}, {"body", "笔记正文"}},
                                            Json{{"id", "n2"}, {"title", "空"}, {"body", ""}}})}};
  // Three papers, three outcomes: p1 becomes a candidate, p2 has a blank abstract and is reported
  // as skipped, and p3 belongs to another course and is left out without a word.
  Json project =
      Json{{"papers", Json::array({Json{{"id", "p1"}, {"title", "论文甲"}, {"course_id", "c1"}, {"abstract", "摘要甲"}},
                                   Json{{"id", "p2"}, {"title", "论文乙"}, {"course_id", "c1"}, {"abstract", " "}},
                                   Json{{"id", "p3"}, {"title", "别的课"}, {"course_id", "c2"}, {"abstract", "x"}}})}};
  std::string attached = attachments->add("附件.txt", "附件文字");

  ChatCandidates got =
      material.course_chat_candidates(project, course, "course", nullptr, Json::array({attached, "unknown"}));
  // The number after a file's id is the section's place in the stored list, not a running count:
  // the blank second section is dropped, yet the third keeps index 2. A citation key therefore
  // still points at the right section.
  EXPECT_EQ(keys(got.candidates),
            (std::vector<std::string>{"file:" + hex_id('a') + ":0", "file:" + hex_id('a') + ":2",
                                      "file:" + hex_id('c') + ":0", "paper:p1", "note:n1", "attachment:" + attached}));
  EXPECT_EQ(got.candidates[1].location, "正文");  // an empty location reads as the body
  EXPECT_EQ(got.candidates[4].title, "课程笔记");
  EXPECT_TRUE(got.candidates[5].attachment);
  // Only a file or paper without text and an unknown attachment are named. The entry that is not
  // an object, the empty note n2 and the other course's paper leave no trace here.
  EXPECT_EQ(got.skipped,
            (std::vector<std::string>{"文件：空白.pdf", "论文：论文乙（无摘要）", "临时附件（无法读取）"}));
}

TEST_F(CourseMaterialTest, ScopesAdmitOnlyTheirPieces) {
  std::string long_note = repeat("长", 3000);  // two chunks: note:n1 and note:n1#part2
  Json course = Json{{"id", "c1"},
                     {"notes", Json::array({Json{{"id", "n1"}, {"title", "甲"}, {"body", long_note}},
                                            Json{{"id", "n2"}, {"title", "乙"}, {"body", "短"}}})}};
  std::string attached = attachments->add("", "附件");
  const Json project = Json::object();
  struct Case {
    const char* scope;
    Json ids;
    std::vector<std::string> keys;
  };
  // The scope is trimmed and read without regard to case. Choosing note:n1 brings all its chunks,
  // while the key of a later chunk or a blank id chooses nothing. Attachments come along in the
  // "course" scope, but under "selected" only when their own key is listed.
  const Case cases[] = {
      {"course", nullptr, {"note:n1", "note:n1#part2", "note:n2", "attachment:" + attached}},
      {" SELECTED ", Json::array({"note:n1"}), {"note:n1", "note:n1#part2"}},
      {"selected", Json::array({"note:n1#part2", "  "}), {}},
      {"selected", Json::array({"attachment:" + attached}), {"attachment:" + attached}},
      {"attachments", nullptr, {"attachment:" + attached}},
  };
  for (const Case& c : cases) {
    auto got = material.course_chat_candidates(project, course, c.scope, c.ids, Json::array({attached}));
    EXPECT_EQ(keys(got.candidates), c.keys) << c.scope << " " << c.ids.dump();
  }
  // The first chunk keeps the plain key and location; numbering shows from the second chunk on, as
  // "片段 2". The attachment was added with an empty name and gets a default title.
  auto got = material.course_chat_candidates(project, course, "course", nullptr, Json::array({attached}));
  EXPECT_EQ(got.candidates[1].location, "课程笔记 · 片段 2");
  EXPECT_EQ(got.candidates[3].title, "临时附件");
}

TEST_F(CourseMaterialTest, ContextPutsAttachmentsFirstThenBestMatchesAndMapsCitationsToSources) {
  // The 100 full stops lift each note above 80 characters. Without them the unmatched n1 would
  // count as a short block and end the walk instead of being taken last.
  Json course =
      Json{{"id", "c1"},
           {"name", "课"},
           {"notes", Json::array({Json{{"id", "n1"}, {"title", "无关"}, {"body", "别的内容" + repeat("。", 100)}},
                                  Json{{"id", "n2"}, {"title", "RNN"}, {"body", "rnn 与 rnn" + repeat("。", 100)}},
                                  Json{{"id", "n3"}, {"title", "序列"}, {"body", "讲 RNN" + repeat("。", 100)}}})}};
  std::string attached = attachments->add("附件", "与问题无关的附件" + repeat("。", 100));
  ChatContext context =
      material.build_course_chat_context(Json::object(), course, "什么是 RNN", Json::array({attached}), "", nullptr);
  // The attachment leads although it does not match the question. Then n2, with the term in its
  // title and twice in its text, beats n3, which says it once; n1 matches nothing and comes last.
  EXPECT_EQ(ids_of(context.sources),
            (std::vector<std::string>{"attachment:" + attached, "note:n2", "note:n3", "note:n1"}));
  // Ids follow the final order, not the order of gathering: S1 is the attachment, S2 is note:n2
  // and S3 is note:n3. The citations below rely on this.
  EXPECT_EQ(context.sources[1]["id"], "S2");
  EXPECT_EQ(context.text.rfind("[S1] 类型：attachment；标题：附件；位置：本次附件\n与问题无关的附件", 0), 0u);
  EXPECT_EQ(context.stats["notes"], 3);
  EXPECT_EQ(context.stats["attachments"], 1);
  EXPECT_EQ(context.stats["used_sources"], 4);
  EXPECT_EQ(context.stats["matched"], true);
  EXPECT_EQ(context.stats["scope"], "course");

  // The answer cites S3 before S2, so n3 is listed before n2, whatever their rank in the context.
  Json cited = chat_citations("答案见 [S3]，亦见 [S2]。", public_chat_sources(context.sources));
  EXPECT_EQ(ids_of(cited), (std::vector<std::string>{"note:n3", "note:n2"}));
  EXPECT_FALSE(cited[0].contains("text"));  // public sources never carry the full text
}

TEST_F(CourseMaterialTest, ContextKeepsToItsBudgetBlockCountAndShortBlockStop) {
  // Twenty notes of 2400 characters and a header each: the budget of 36 000 takes 14 whole
  // blocks and cuts the 15th.
  Json big = Json::array();
  for (int i = 0; i < 20; ++i)
    big.push_back(Json{{"id", "b" + std::to_string(i)}, {"title", "t"}, {"body", repeat("x", 2400)}});
  ChatContext context = material.build_course_chat_context(Json::object(), Json{{"id", "c"}, {"notes", big}}, "问题",
                                                           nullptr, "course", nullptr);
  // 14 bodies take 14 × 2400 = 33 600 characters, leaving 2400. The headers have to fit in that as
  // well, so the 15th block cannot go in whole.
  EXPECT_EQ(context.stats["used_sources"], 15);
  EXPECT_EQ(context.stats["characters"], 36000);
  EXPECT_EQ(text::length(context.sources[14]["text"].get<std::string>()), 2400u);  // the source keeps its chunk
  EXPECT_EQ(context.stats["matched"], false);  // the question has a term that occurs nowhere

  // Twenty notes of 500 characters fit the budget, but a context holds at most 16 blocks.
  Json medium = Json::array();
  // 16 bodies of 500 characters are 8000, far below the budget, so only the block limit can stop
  // the walk here.
  for (int i = 0; i < 20; ++i)
    medium.push_back(Json{{"id", "m" + std::to_string(i)}, {"title", "t"}, {"body", repeat("y", 500)}});
  context = material.build_course_chat_context(Json::object(), Json{{"id", "c"}, {"notes", medium}}, "", nullptr,
                                               "course", nullptr);
  EXPECT_EQ(context.stats["used_sources"], 16);
  EXPECT_EQ(context.stats["matched"], true);  // no terms: matched when anything was used

  // Short notes: while they match the question they are taken, up to the block limit; once
  // they do not, the first is taken and the walk stops at the next block under 80 characters.
  Json small = Json::array();
  for (int i = 0; i < 20; ++i) small.push_back(Json{{"id", "s" + std::to_string(i)}, {"title", "t"}, {"body", "rnn"}});
  context = material.build_course_chat_context(Json::object(), Json{{"id", "c"}, {"notes", small}}, "rnn", nullptr,
                                               "course", nullptr);
  EXPECT_EQ(context.stats["used_sources"], 16);
  context = material.build_course_chat_context(Json::object(), Json{{"id", "c"}, {"notes", small}}, "lstm", nullptr,
                                               "course", nullptr);
  EXPECT_EQ(context.stats["used_sources"], 1);

  // Nothing to read: an empty context, the skipped material named.
  Json course = Json{{"id", "c"}, {"files", Json::array({stored_file(hex_id('d'), "空.pdf", sections({{"p", ""}}))})}};
  Json project = Json{{"papers", Json::array({Json{{"id", "p"}, {"title", "题"}, {"course_id", "c"}}})}};
  context = material.build_course_chat_context(project, course, "rnn", nullptr, "course", nullptr);
  EXPECT_EQ(context.text, "");
  EXPECT_EQ(context.stats["matched"], false);
  EXPECT_EQ(context.stats["skipped_sources"], (Json::array({"文件：空.pdf", "论文：题（无摘要）"})));
  // In the "attachments" scope the course's empty file and paper are not looked at, so the unknown
  // attachment is the only thing reported.
  context = material.build_course_chat_context(project, course, "", Json::array({"gone"}), "attachments", nullptr);
  EXPECT_EQ(context.text, "");
  EXPECT_EQ(context.stats["skipped_sources"], Json::array({"临时附件（无法读取）"}));
}

// Stored texts are kept between questions, and read again once their file changes.
TEST_F(CourseMaterialTest, StoredTextIsReadAgainOnlyWhenItsFileChanged) {
  Json file = stored_file(hex_id('e'), "讲义.pdf", sections({{"p1", "旧的文字"}}));
  Json course = Json{{"id", "c"}, {"files", Json::array({file})}};
  // Gathers anew on each call and returns a copy of the text, which outlives the temporary
  // candidates. If nothing was gathered, at(0) throws and the test fails.
  auto text_of = [&] { return *material.course_chat_candidates(Json::object(), course).candidates.at(0).text; };
  EXPECT_EQ(text_of(), "旧的文字");
  EXPECT_EQ(text_of(), "旧的文字");
  // The new text is as long as the old one, so a cache that compared only file sizes would go on
  // serving the old text.
  store->write_extraction_file(hex_id('e'), sections({{"p1", "新的文字"}}));
  EXPECT_EQ(text_of(), "新的文字");

  // A file without stored text is parsed once while it stays the same.
  write_file_atomic(dir / "笔记.txt", "v1");
  parsed_files[(dir / "笔记.txt").string()] = sections({{"正文", "解析一"}});
  Json plain = Json{{"id", hex_id('f')}, {"name", "笔记.txt"}, {"path", (dir / "笔记.txt").string()}};
  Json other = Json{{"id", "c"}, {"files", Json::array({plain})}};
  auto parsed_text = [&] { return *material.course_chat_candidates(Json::object(), other).candidates.at(0).text; };
  EXPECT_EQ(parsed_text(), "解析一");
  EXPECT_EQ(parsed_text(), "解析一");
  EXPECT_EQ(parses, 1);
  // The new content also differs in length, so the change can be seen even if both writes carry
  // the same modification time.
  write_file_atomic(dir / "笔记.txt", "v2 longer");
  // The parser here answers by path and never reads the file, so its answer has to be replaced
  // along with the content.
  parsed_files[(dir / "笔记.txt").string()] = sections({{"正文", "解析二"}});
  EXPECT_EQ(parsed_text(), "解析二");
  EXPECT_EQ(parses, 2);
}

TEST_F(CourseMaterialTest, KnowledgeSourcesUseStoredTextOnlyAndStopAtEighty) {
  Json notes = Json::array();
  // Only n0 has a blank body. It shows what the last argument of collect_course_sources changes:
  // with false the note is listed, with true the list goes straight on to n1.
  for (int i = 0; i < 100; ++i)
    notes.push_back(Json{{"id", "n" + std::to_string(i)}, {"title", ""}, {"body", i == 0 ? " " : "b"}});
  Json course = Json{{"id", "c"},
                     {"files", Json::array({stored_file(hex_id('1'), "", sections({{"", repeat("字", 25000)}})),
                                            Json{{"id", hex_id('2')}, {"name", "未解析.txt"}, {"path", "/nowhere"}}})},
                     {"notes", notes}};
  Json project = Json{{"papers", Json::array({Json{{"id", "p1"}, {"course_id", "c"}, {"abstract", "  "}},
                                              Json{{"id", "p2"}, {"course_id", "c"}, {"abstract", ""}}})}};
  Json sources = material.collect_course_sources(project, course, nullptr, false);
  // One file, one paper and 100 notes would make 102 sources, so the list is cut at 80. The
  // unparsed file is absent, and so is p2, whose abstract is truly empty rather than blank.
  ASSERT_EQ(sources.size(), 80u);
  EXPECT_EQ(sources[0]["title"], "课程文件");
  EXPECT_EQ(text::length(sources[0]["text"].get<std::string>()), 20000u);
  EXPECT_EQ(sources[1]["source_id"], "paper:p1");  // a blank abstract still counts here
  EXPECT_EQ(sources[2]["source_id"], "note:n0");
  EXPECT_EQ(sources[2]["title"], "笔记");
  // The second file has no stored text, yet the parser was not called for it; even a failed
  // attempt would have been counted.
  EXPECT_EQ(parses, 0);
  Json with_text = material.collect_course_sources(project, course, nullptr, true);
  EXPECT_EQ(with_text[2]["source_id"], "note:n1");

  // A paper asked for by id is returned alone, even though it belongs to another course. Its
  // abstract is trimmed and its empty title replaced by a default.
  Json one = material.collect_course_sources(
      Json{
          {"papers", Json::array({Json{{"id", "p9"}, {"course_id", "other"}, {"title", ""}, {"abstract", " 摘要 "}}})}},
      course, "p9");
  EXPECT_EQ(one, (Json::array({Json{{"source_id", "paper:p9"},
                                    {"source_type", "paper"},
                                    {"title", "论文"},
                                    {"location", "摘要"},
                                    {"text", "摘要"}}})));
}

TEST_F(CourseMaterialTest, FindsACourseWithOnlyItsProjectsPapers) {
  store->create_project("项目");
  // The store starts empty, so the first project and its first course are the ones just created.
  std::string project_id = store->get_all()[0]["id"];
  store->create_course(project_id, "机器学习");
  std::string course_id = store->get_all()[0]["courses"][0]["id"];

  std::optional<CourseView> view = material.find_course(project_id, course_id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->course_name, "机器学习");
  EXPECT_EQ(view->course["id"], course_id);
  // The view carries nothing of the project but its papers, and the list is present even when it
  // is empty.
  EXPECT_EQ(view->project, (Json{{"papers", Json::array()}}));
  EXPECT_FALSE(material.find_course(project_id, "nope"));
  EXPECT_FALSE(material.find_course("nope", course_id));
}

// A chosen file becomes an attachment when it holds text: a document its sections, labelled;
// a file the parser does not know its bytes, when small and not binary.
TEST_F(CourseMaterialTest, AttachesTheTextOfAChosenFile) {
  std::string document = (dir / "讲义.pdf").string();
  // This document is never written to disk; the parser's entry alone is enough. Its text keeps the
  // spaces around 甲, while the plain file below is trimmed.
  parsed_files[document] = sections({{"第 1 页", " 甲 "}, {"", "乙"}});
  testing::write_text(dir / "笔记.log", "  纯文本\n");
  // The explicit length of 9 is needed: the literal holds a zero byte, and without the count the
  // string would end there after four bytes.
  testing::write_text(dir / "图片.bin", std::string("\x89PNG\0data", 9));
  // One byte over two million, which is already too large to be attached as plain text.
  testing::write_text(dir / "大.log", std::string(2000001, 'a'));
  struct Case {
    std::string file;
    std::string text;  // empty: no attachment
  };
  const Case cases[] = {
      {"讲义.pdf", "[第 1 页]\n 甲 \n\n[正文]\n乙"},
      {"笔记.log", "纯文本"},
      {"图片.bin", ""},
      {"大.log", ""},
      {"不存在.log", ""},
  };
  for (const Case& c : cases) {
    std::string id = material.attach_file((dir / c.file).string(), "名字");
    // An empty id means that no attachment was made. A missing file ends this way too, without an
    // exception.
    if (c.text.empty()) {
      EXPECT_EQ(id, "") << c.file;
      continue;
    }
    auto found = attachments->find(id);
    ASSERT_TRUE(found) << c.file;
    EXPECT_EQ(*found, (std::pair<std::string, std::string>{"名字", c.text})) << c.file;
  }

  // A disk error is not the same as an unknown format: it must reach the caller instead of passing
  // for a file without text.
  failing_file = (dir / "坏盘.pdf").string();
  EXPECT_THROW(material.attach_file(failing_file, "x"), IoError);
}

}  // namespace
}  // namespace mirandel::ai
