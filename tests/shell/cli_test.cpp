// The headless driver as a user runs it: a separate process on an isolated data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include "core/json.h"
#include "fakes/fake_web_service.h"
#include "search/recorded_answers.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;

namespace {

// Runs the driver as a child process through the shell and judges it by its exit code, its merged
// output and the files it leaves in the data folder. run_cli builds each command line, with the
// test's temporary directory as HOME and LOCALAPPDATA, and feeds batch input through a file. Calls
// within one test usually share that directory, so what one process stored is there for the next.
// Other tests hold or block the lock files, run several drivers at once, or point the provider
// addresses at local fakes.
struct CliRun {
  int code;
  std::string out;
};

// `env` is prefixed to the command line as NAME=VALUE words.
CliRun run_cli(const TempDir& data, const std::string& args, const std::string& stdin_text = "",
               const std::string& env = "") {
  std::string input_file;
  std::string cmd = "LOCALAPPDATA=" + mirandel::testing::shell_quote(data.path().string()) +
                    " HOME=" + mirandel::testing::shell_quote(data.path().string()) + " " + env + " " +
                    MIRANDEL_CLI_PATH + " " + args;
  // With empty text nothing is redirected, and the child keeps the standard input of the test
  // itself.
  if (!stdin_text.empty()) {
    // The file lies in the data directory, which several threads may share. The process and thread
    // ids in its name keep one thread's input from overwriting another's; later runs on the same
    // thread reuse the name, which is fine because the earlier child has ended.
    input_file = (data.path() / ("stdin-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()))))
                     .string();
    mirandel::testing::write_text(input_file, stdin_text);
    cmd += " < " + mirandel::testing::shell_quote(input_file);
  }
  // Errors are merged into the output so that one search finds a message on either stream. A test
  // that parses an answer therefore cuts out the first line instead of parsing everything.
  auto [code, out] = mirandel::testing::run_shell(cmd + " 2>&1");
  return {code, out};
}

// `levels` arrays nested in one another.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(Cli, ListsTheExposedMethodsInOrder) {
  TempDir data;
  CliRun r = run_cli(data, "methods");
  EXPECT_EQ(r.code, 0);
  // One name a line, so the newlines count the methods; exposing or removing a method means
  // changing this number.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 122);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(r.out.rfind("initialize\nsearch\nai_search\n", 0), 0u);
  EXPECT_NE(r.out.find("\ntoggle_fullscreen\n"), std::string::npos);
}

TEST(Cli, CallsMethodsWithJsonArguments) {
  TempDir data;
  struct Case {
    std::string args;
    int code;
    std::string contains;
  };
  // The rows run in order on one folder: the first creates X and the second is refused because
  // names that differ only in case count as the same. That refusal is an ordinary answer and still
  // exits 0, whereas an unknown method gives 1 and unreadable JSON or an unknown command gives 2.
  // The single quotes are for the shell; the double quotes inside them make the argument a JSON
  // string.
  const Case cases[] = {
      {"call create_project '\"X\"'", 0, "\"message\":\"项目已创建\""},
      {"call create_project '\"x\"'", 0, "\"message\":\"已存在同名项目\""},
      {"call get_projects", 0, "\"name\":\"X\""},
      {"call create_project 'not json'", 2, "JSON"},
      {"call no_such_method", 1, "no_such_method"},
      {"frobnicate", 2, "usage"},
  };
  for (const auto& c : cases) {
    CliRun r = run_cli(data, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.contains), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_TRUE(std::filesystem::exists(data / "KorvaneDesktop" / "workspace.json"));
}

TEST(Cli, BatchRunsEveryLineInOneProcess) {
  TempDir data;
  // The unreadable line comes last and the call before it follows a blank line, so the initialize
  // answer also shows that a blank line does not end the batch.
  CliRun r = run_cli(data, "batch", "[\"create_project\", \"A\"]\n\n[\"initialize\"]\nnot an array\n");
  EXPECT_EQ(r.code, 1);  // one line could not be read
  auto first_line = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(Json::parse(first_line)["message"], "项目已创建");
  EXPECT_NE(r.out.find("软件初始化完成"), std::string::npos);
}

TEST(Cli, RefusesWhileTheDesktopProgramHoldsTheFolder) {
  TempDir data;
  std::filesystem::create_directories(data / "KorvaneDesktop");
  // The test plays the desktop program by taking an exclusive flock on the same file. The lock
  // belongs to this open descriptor, so the child's own open of the file conflicts with it until
  // the descriptor is closed below.
  int fd = ::open((data / "KorvaneDesktop" / "instance.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  CliRun r = run_cli(data, "call create_project '\"X\"'");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("桌面程序正在使用此数据目录"), std::string::npos) << r.out;
  // No workspace file means the refusal came before the call could store anything.
  EXPECT_FALSE(std::filesystem::exists(data / "KorvaneDesktop" / "workspace.json"));
  ::close(fd);
  // The same command succeeds once the lock is released, so the lock alone caused the refusal.
  EXPECT_EQ(run_cli(data, "call create_project '\"X\"'").code, 0);
}

TEST(Cli, ConcurrentDriversOnOneFolderLoseNoChange) {
  TempDir data;
  constexpr int DRIVERS = 4, EACH = 5;
  std::vector<std::thread> threads;
  for (int d = 0; d < DRIVERS; ++d) {
    // d is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, d] {
      std::string lines;
      for (int i = 0; i < EACH; ++i)
        lines += "[\"create_project\", \"d" + std::to_string(d) + "-" + std::to_string(i) + "\"]\n";
      run_cli(data, "batch", lines);
    });
  }
  for (auto& t : threads) t.join();
  Json doc = Json::parse(mirandel::testing::read_text(data / "KorvaneDesktop" / "workspace.json"));
  // The names d0-0 to d3-4 all differ, so none is refused as a duplicate and 4 * 5 = 20 projects
  // must be stored. A driver that saved over another's change would leave fewer.
  EXPECT_EQ(doc.size(), static_cast<size_t>(DRIVERS * EACH));
}

// Every provider answers from a loopback fake, so the search's answer is the real one.
TEST(Cli, SearchesThroughTheConfiguredProviders) {
  TempDir data;
  mirandel::testing::FakeWebService crossref, openalex, arxiv, pubmed, semanticscholar;
  crossref.answer_json("/works", mirandel::testing::recorded_answer("crossref_works.json"));
  openalex.answer_json("/works", mirandel::testing::recorded_answer("openalex_works.json"));
  arxiv.answer_text("/api/query", "application/atom+xml", mirandel::testing::recorded_answer("arxiv_query.xml"));
  pubmed.answer_json("/entrez/eutils/esearch.fcgi", mirandel::testing::recorded_answer("pubmed_esearch.json"));
  pubmed.answer_json("/entrez/eutils/esummary.fcgi", mirandel::testing::recorded_answer("pubmed_esummary.json"));
  pubmed.answer_text("/entrez/eutils/efetch.fcgi", "text/xml", mirandel::testing::recorded_answer("pubmed_efetch.xml"));
  semanticscholar.answer_json("/graph/v1/paper/search",
                              mirandel::testing::recorded_answer("semanticscholar_search.json"));
  // Services without a fake are pointed at a loopback port where normally nothing listens, so a
  // lookup there fails on this machine instead of reaching the network.
  std::string env = "MIRANDEL_CROSSREF_URL=" + crossref.base_url() + " MIRANDEL_OPENALEX_URL=" + openalex.base_url() +
                    " MIRANDEL_ARXIV_URL=" + arxiv.base_url() + " MIRANDEL_PUBMED_URL=" + pubmed.base_url() +
                    " MIRANDEL_SEMANTICSCHOLAR_URL=" + semanticscholar.base_url() +
                    " MIRANDEL_DOI_URL=http://127.0.0.1:9 MIRANDEL_UNPAYWALL_URL=http://127.0.0.1:9"
                    " MIRANDEL_KORVANE_URL=http://127.0.0.1:9 MIRANDEL_BACKEND_URL=http://127.0.0.1:9";

  CliRun r = run_cli(data, "call search '\"deep learning\"'", "", env);
  ASSERT_EQ(r.code, 0) << r.out;
  Json answer = Json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["source"], "crossref") << answer;
  ASSERT_FALSE(answer["results"].empty()) << answer;
  EXPECT_EQ(answer["results"][0]["title"], "Deep learning") << answer;
  EXPECT_EQ(answer["history"][0]["keyword"], "deep learning");
  // A recorded request shows that the answer came through the fake.
  ASSERT_FALSE(crossref.requests_to("/works").empty());
  EXPECT_NE(crossref.requests_to("/works")[0].query.find("deep"), std::string::npos);
}

// A call that fails in a way no sentence was written for (here a limit that is no whole
// number) tells the person only that it failed; the folder's app.log keeps the error's type
// and detail.
TEST(Cli, AnUnexpectedFailureIsWordedPlainlyAndLogged) {
  TempDir data;
  mirandel::testing::FakeWebService semanticscholar;
  semanticscholar.answer_json("/graph/v1/paper/DOI:10.1000/root", R"({"paperId": "P1", "title": "Root"})");
  // The second argument is the JSON string "many", valid JSON but not a number, so the failure
  // arises inside the method and not while the command line is read.
  CliRun r = run_cli(data, R"(call get_paper_relations '{"title": "Root", "doi": "10.1000/root"}' '"many"')", "",
                     "MIRANDEL_SEMANTICSCHOLAR_URL=" + semanticscholar.base_url());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("调用失败：get_paper_relations：操作失败，请重试；详情已记录在日志中"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("whole number"), std::string::npos) << r.out;
  std::string logged = mirandel::testing::read_text(data / "KorvaneDesktop" / "app.log");
  EXPECT_NE(
      logged.find("[ERROR] call get_paper_relations failed with std::invalid_argument: limit is not a whole number"),
      std::string::npos)
      << logged;
}

// Calls too large or too deeply nested are refused before anything copies or prints them;
// anything within the bounds is still served.
TEST(Cli, RefusesInputTooLargeOrTooDeep) {
  TempDir data;
  const std::string REFUSAL = "请求内容过大或层级过深";
  struct Case {
    const char* name;
    std::string args;
    std::string input;
    int code;
    bool refused;
  };
  // nested(3) gives [[[]]], so these two arguments lie just past the limit and exactly on it.
  const std::string deep_arg = nested(MAX_JSON_DEPTH + 1);
  const std::string deepest_arg = nested(MAX_JSON_DEPTH);
  // The 60000 levels make an argument of 120000 characters, which stays under the 131072 bytes
  // Linux allows for a single argument; the larger inputs go through standard input instead. A
  // refused argument exits 2, while a refused batch line gives 1 because the batch carries on.
  const Case cases[] = {
      {"argument one level too deep", "call create_project '" + deep_arg + "'", "", 2, true},
      {"argument far too deep", "call create_project '" + nested(60000) + "'", "", 2, true},
      {"argument at the depth limit", "call create_project '" + deepest_arg + "'", "", 0, false},
      {"batch line too deep", "batch", "[\"create_project\", " + deep_arg + "]\n[\"initialize\"]\n", 1, true},
      {"batch line far too deep", "batch", nested(1000000) + "\n[\"initialize\"]\n", 1, true},
      {"batch line too long", "batch",
       "[\"create_project\", \"" + std::string(17 * 1024 * 1024, 'x') + "\"]\n[\"initialize\"]\n", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun r = run_cli(data, c.args, c.input);
    EXPECT_EQ(r.code, c.code) << r.out.substr(0, 500);
    EXPECT_EQ(r.out.find(REFUSAL) != std::string::npos, c.refused) << r.out.substr(0, 500);
    // This holds for the accepted row too, so its answer must not repeat the nested argument
    // either.
    EXPECT_LT(r.out.size(), 4096u) << "the refused input was echoed";
    // The lines after a refused one are still served.
    if (!c.input.empty()) {
      EXPECT_NE(r.out.find("软件初始化完成"), std::string::npos) << r.out.substr(0, 500);
    }
  }
}

// A lock that cannot be taken (its file cannot be opened) stops the driver before any call:
// without it nothing would keep the desktop program or another driver out.
TEST(Cli, RefusesWhenTheFolderCannotBeLocked) {
  for (const char* lock_name : {"instance.lock", "driver.lock"}) {
    SCOPED_TRACE(lock_name);
    TempDir data;
    // A directory under the lock's name cannot be opened for writing even by root, which changed
    // permission bits would not ensure.
    std::filesystem::create_directories(data / "KorvaneDesktop" / lock_name);
    CliRun r = run_cli(data, "call create_project '\"X\"'");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.out.find("无法锁定数据目录，请检查权限后重试"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(data / "KorvaneDesktop" / "workspace.json"));
  }
}
