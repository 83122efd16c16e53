// Full-text methods through the headless driver, which has no reader window: open-access
// lookups against a fake Unpaywall (cached within the process), and fetches that answer that
// the reader is not ready.
#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/fake_web_service.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::FakeWebService;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;
namespace fs = std::filesystem;

TEST(FulltextThroughCli, LooksUpOpenAccessAndHasNoReader) {
  FakeWebService unpaywall;
  // This is the one DOI with a prepared answer. The path has no spaces around it, so the padded
  // DOI in the first call must be trimmed before the request.
  unpaywall.answer_json("/v2/10.1000/cli.1",
                        R"({"is_oa": true, "best_oa_location": {"url_for_pdf": "https://example.org/cli.pdf"}})");
  TempDir data;
  fs::path input = data / "calls.txt";
  // Each line is one call, the method name first and its arguments after it. Answers come back one
  // per line in the same order, so `answers[i]` belongs to line i. All the calls share one
  // process, which the cache check depends on.
  write_text(input, R"(["check_oa_status", " 10.1000/cli.1 "])"
                    "\n"
                    R"(["check_oa_status", "10.1000/cli.1"])"
                    "\n"
                    R"(["check_oa_status", "10.1000/unknown"])"
                    "\n"
                    R"(["fetch_paper_fulltext", "https://doi.org/10.1000/cli.1", "10.1000/cli.1"])"
                    "\n"
                    R"(["fetch_paper_fulltext", "file:///etc/passwd"])"
                    "\n"
                    R"(["open_reader_login", "https://doi.org/10.1000/cli.1"])"
                    "\n"
                    R"(["open_paper_source", "https://doi.org/10.1000/cli.1"])"
                    "\n");
  std::string command = "LOCALAPPDATA='" + data.path().string() + "' MIRANDEL_UNPAYWALL_URL='" + unpaywall.base_url() +
                        "' MIRANDEL_UNPAYWALL_EMAIL='desk@example.org' " + MIRANDEL_CLI_PATH + " batch < '" +
                        input.string() + "' 2>/dev/null";
  auto [code, out] = mirandel::testing::run_shell(command);
  ASSERT_EQ(code, 0) << out;
  std::vector<Json> answers = mirandel::testing::json_lines(out);
  // The checks below index up to 6, so a wrong count must stop the test first.
  ASSERT_EQ(answers.size(), 7u) << out;

  const Json open = Json{{"ok", true}, {"is_oa", true}, {"pdf_url", "https://example.org/cli.pdf"}};
  EXPECT_EQ(answers[0], open);
  EXPECT_EQ(answers[1], open);
  // A failed lookup keeps the keys of a successful one, with false and an empty address in them.
  EXPECT_EQ(answers[2], (Json{{"ok", false}, {"is_oa", false}, {"pdf_url", ""}}));
  // The second lookup came from the cache.
  ASSERT_EQ(unpaywall.requests_to("/v2/10.1000/cli.1").size(), 1u);
  // The address from the setting is percent-encoded in the query, so `@` arrives as `%40`.
  EXPECT_EQ(unpaywall.requests_to("/v2/10.1000/cli.1")[0].query, "email=desk%40example.org");

  EXPECT_EQ(answers[3], (Json{{"ok", false},
                              {"code", "READER_NOT_READY"},
                              {"message", "内置阅读器尚未准备完成"},
                              {"retryable", true},
                              {"can_login", false},
                              {"can_open_external", true}}));
  // The reader is missing for this call too, yet the code differs from the one above. The kind of
  // address is therefore judged before the reader's state.
  EXPECT_EQ(answers[4]["code"], "UNSUPPORTED");
  EXPECT_EQ(answers[5], (Json{{"ok", false}, {"message", "内置阅读器尚未准备完成"}}));
  EXPECT_EQ(answers[6], (Json{{"ok", false}, {"message", "内置浏览器初始化失败，请重启客户端后重试"}}));
}
