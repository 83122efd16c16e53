// Parsing in the limited child process: the same answers as in process, and a child that
// dies, hangs, runs out of memory or talks nonsense ends as a damaged file.
#include "content/isolated_parser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <variant>

#include "core/errors.h"
#include "document_fixtures.h"
#include "parser_test_support.h"
#include "support/temp_dir.h"

using namespace mirandel;
using namespace mirandel::fixtures;
using content::IsolationOptions;
using content::parse_document;
using content::parse_document_isolated;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

namespace fs = std::filesystem;

constexpr const char* UNREADABLE = "文件无法读取，可能已损坏";

// A record, or the type and message of what was thrown.
using Outcome = std::variant<Json, std::pair<std::string, std::string>>;

template <typename Parse>
Outcome outcome_of(Parse parse) {
  try {
    return parse();
  } catch (const content::DocumentParseError& error) {
    return std::pair<std::string, std::string>{"DocumentParseError", error.what()};
  } catch (const IoError& error) {
    return std::pair<std::string, std::string>{"IoError", error.what()};
  }
}

Outcome isolated(const fs::path& path, const IsolationOptions& options = {}) {
  return outcome_of([&] { return parse_document_isolated(path.string(), options); });
}

std::string isolated_error(const fs::path& path, const IsolationOptions& options) {
  Outcome outcome = isolated(path, options);
  auto* error = std::get_if<std::pair<std::string, std::string>>(&outcome);
  return error ? error->first + ": " + error->second : "a record";
}

// A stand-in for the helper program: a shell script.
fs::path fake_helper(const TempDir& dir, const std::string& body) {
  fs::path script = dir / "fake-helper";
  write_text(script, "#!/bin/sh\n" + body + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(IsolatedParse, TheHelperIsFoundInTheBuildTree) {
  fs::path helper = content::find_parse_helper();
  EXPECT_EQ(helper.filename(), "mirandel-parse-child");
  EXPECT_TRUE(fs::is_regular_file(helper));
}

// Records and errors of every kind come back as the in-process parser makes them.
TEST(IsolatedParse, AnswersAsTheInProcessParser) {
  TempDir dir;
  write_text(dir / "note.md", "# 标题\n\n正文 \xff\n");
  write_text(dir / "rows.csv", "a,b\n\"multi\nline\",c\n");
  write_text(dir / "data.json", "{\"b\": [1, {\"a\": \"中\"}], \"a\": null}");
  write_text(dir / "text.rtf", "{\\rtf1 One\\par Two}");
  write_text(dir / "empty.txt", "  \n");
  write_text(dir / "old.ppt", "x");
  write_text(dir / "archive.zip", "x");
  write_text(dir / "fake.docx", "not a zip");
  write_bytes(dir / "pages.pdf", make_pdf({"First page", "", "Third"}));
  write_zip(dir / "report.docx",
            docx_package(docx_paragraph("Intro", "1") + docx_paragraph("body") + docx_table({{"a", "b"}})));
  write_zip(dir / "slides.pptx", pptx_package({pptx_shape({"one"}), pptx_shape({"two"})}, {2, 1}));
  write_zip(dir / "doc.odt", odt_package("<text:p>odt text</text:p>"));
  fs::create_symlink("/proc/self/mem", dir / "memory.txt");
  for (const char* name :
       {"note.md", "rows.csv", "data.json", "text.rtf", "empty.txt", "old.ppt", "archive.zip", "fake.docx", "pages.pdf",
        "report.docx", "slides.pptx", "doc.odt", "missing.txt", "memory.txt"}) {
    fs::path path = dir / name;
    Outcome expected = outcome_of([&] { return parse_document(path.string()); });
    EXPECT_EQ(isolated(path), expected) << name;
  }
}

TEST(IsolatedParse, ReadFailureKeepsWhatFailed) {
  TempDir dir;
  fs::create_symlink("/proc/self/mem", dir / "memory.txt");
  try {
    parse_document_isolated((dir / "memory.txt").string());
    ADD_FAILURE() << "no error";
  } catch (const IoError& error) {
    ASSERT_NE(error.details(), nullptr);
    EXPECT_EQ(error.details()->operation, IoError::Operation::Read);
    EXPECT_EQ(error.details()->path, dir / "memory.txt");
    EXPECT_EQ(error.details()->error_number, EIO);
  }
}

// A child that dies leaves the user the kind's damaged message.
TEST(IsolatedParse, DeadChildGivesTheKindsDamagedMessage) {
  TempDir dir;
  const IsolationOptions options{.helper = fake_helper(dir, "kill -KILL $$")};
  const std::pair<const char*, const char*> kinds[] = {{"a.pdf", "PDF 无法读取，可能已加密或文件损坏"},
                                                       {"a.docx", "DOCX 无法读取，文件可能损坏"},
                                                       {"a.pptx", "PPTX 无法读取，文件可能损坏"},
                                                       {"a.odt", "ODT 文件无法读取，文件可能损坏"},
                                                       {"a.TXT", UNREADABLE},
                                                       {"a.json", UNREADABLE},
                                                       {"a.csv", UNREADABLE},
                                                       {"no_extension", UNREADABLE}};
  for (const auto& [name, message] : kinds) {
    write_text(dir / name, "text");
    EXPECT_EQ(isolated_error(dir / name, options), std::string("DocumentParseError: ") + message) << name;
  }
}

struct FailingChildCase {
  const char* name;
  std::string script;
};

class FailingChild : public ::testing::TestWithParam<FailingChildCase> {};

// Whatever goes wrong in the child ends as a damaged file, never as a wait without end.
TEST_P(FailingChild, EndsAsADamagedFile) {
  TempDir dir;
  write_text(dir / "a.docx", "text");
  const IsolationOptions options{.helper = fake_helper(dir, GetParam().script), .limits = {.wall_seconds = 0.2}};
  EXPECT_EQ(isolated_error(dir / "a.docx", options), "DocumentParseError: DOCX 无法读取，文件可能损坏");
}

INSTANTIATE_TEST_SUITE_P(
    Helper, FailingChild,
    ::testing::Values(FailingChildCase{"crashed", "kill -SEGV $$"},
                      FailingChildCase{"failed_after_answering", "echo '{\"record\": {}}'; exit 3"},
                      FailingChildCase{"answered_nonsense", "echo '{\"error\": {\"kind\": \"parse\"}}'"},
                      FailingChildCase{"answered_nothing", "exit 0"},
                      // exec keeps the pid, so the kill at the deadline reaches the sleeper.
                      FailingChildCase{"hung", "exec sleep 30"},
                      FailingChildCase{"hung_after_closing_its_output", "exec >&-; exec sleep 30"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real helper under a small address-space limit: the DOM of a JSON array of four million
// empty arrays needs about 250 MB.
TEST(IsolatedParse, ChildOverItsMemoryLimitGivesTheDamagedMessage) {
  TempDir dir;
  std::string many = "[";
  for (int i = 0; i < 4'000'000; ++i) many += "[],";
  many += "[]]";
  write_text(dir / "many.json", many);
  EXPECT_EQ(isolated_error(dir / "many.json", {.limits = {.memory_bytes = 128u << 20}}),
            std::string("DocumentParseError: ") + UNREADABLE);
  write_text(dir / "small.json", "[[], []]");
  EXPECT_TRUE(std::holds_alternative<Json>(isolated(dir / "small.json", {.limits = {.memory_bytes = 128u << 20}})));
}

// The child keeps none of our descriptors and leads a process group of its own.
TEST(IsolatedParse, ChildRunsInItsOwnGroupWithoutOurDescriptors) {
  TempDir dir;
  // Without O_CLOEXEC on purpose, and far above the few descriptors the shell opens itself.
  int opened = ::open((dir.path() / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(opened, 0);
  int leaked = ::fcntl(opened, F_DUPFD, 57);
  ::close(opened);
  ASSERT_GE(leaked, 57);
  fs::path helper =
      fake_helper(dir, "held=no; [ -e /proc/$$/fd/" + std::to_string(leaked) +
                           " ] && held=yes\n"
                           "printf '{\"record\": {\"held\": \"%s\", \"pid\": \"%s\", \"group\": \"%s\"}}' "
                           "\"$held\" \"$$\" \"$(cut -d' ' -f5 /proc/$$/stat)\"");
  write_text(dir / "a.txt", "text");
  Json record = parse_document_isolated((dir / "a.txt").string(), {.helper = helper});
  ::close(leaked);
  EXPECT_EQ(record["held"], "no");
  EXPECT_EQ(record["group"], record["pid"]);
}

TEST(IsolatedParse, HelperThatCannotStartFallsBackToParsingInProcess) {
  TempDir dir;
  write_text(dir / "a.md", "text");
  Json record = parse_document_isolated((dir / "a.md").string(), {.helper = dir / "no-such-helper"});
  EXPECT_EQ(record, parse_document((dir / "a.md").string()));
}

// ---- PDF page texts of downloaded files -----------------------------------------------------

std::string pdf_texts_error(const std::string& bytes, const IsolationOptions& options = {}) {
  try {
    content::pdf_page_texts_isolated(bytes, 80, 50000, options);
    return "page texts";
  } catch (const content::DocumentParseError&) {
    return "DocumentParseError";
  }
}

// Pages are trimmed and empty ones left out; reading stops at the page limit, and after the
// page at which the kept texts reach the budget.
TEST(IsolatedPdfPages, KeepsNonEmptyPagesWithinTheLimits) {
  const std::string pdf = make_pdf({"  First page  ", "", "Second", "Third page", "Fourth"});
  using Pages = std::vector<std::string>;
  EXPECT_EQ(content::pdf_page_texts_isolated(pdf, 80, 50000), (Pages{"First page", "Second", "Third page", "Fourth"}));
  EXPECT_EQ(content::pdf_page_texts_isolated(pdf, 3, 50000), (Pages{"First page", "Second"}));
  EXPECT_EQ(content::pdf_page_texts_isolated(pdf, 80, 16), (Pages{"First page", "Second"}));
  EXPECT_EQ(content::pdf_page_texts_isolated(pdf, 80, 17), (Pages{"First page", "Second", "Third page"}));
}

// Bytes from the internet are never read in this process: a damaged or locked file, a child
// that crashes or hangs, and a missing helper all end as a parse error.
TEST(IsolatedPdfPages, FailuresEndOnlyTheChild) {
  TempDir dir;
  EXPECT_EQ(pdf_texts_error("%PDF-1.4\nnot really"), "DocumentParseError");
  EXPECT_EQ(pdf_texts_error(make_pdf({"secret"}, {.locked = true})), "DocumentParseError");
  EXPECT_EQ(pdf_texts_error(make_pdf({"x"}), {.helper = fake_helper(dir, "kill -SEGV $$")}), "DocumentParseError");
  EXPECT_EQ(
      pdf_texts_error(make_pdf({"x"}), {.helper = fake_helper(dir, "exec sleep 30"), .limits = {.wall_seconds = 0.2}}),
      "DocumentParseError");
  EXPECT_EQ(pdf_texts_error(make_pdf({"x"}), {.helper = dir / "no-such-helper"}), "DocumentParseError");
}

// The private copy handed to the child is gone afterwards, whatever the outcome.
TEST(IsolatedPdfPages, LeavesNoCopyBehind) {
  TempDir dir;
  ScopedEnv temp("TMPDIR", dir.path().string());
  content::pdf_page_texts_isolated(make_pdf({"text"}), 80, 50000);
  pdf_texts_error("%PDF-1.4\nnot really");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
