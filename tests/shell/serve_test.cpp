// `mirandel-cli serve` as a browser meets it: the real program on an isolated data folder and
// a tiny page folder, spoken to over a real socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "shell/call_dispatcher.h"
#include "shell/headless_window.h"
#include "shell/page_policy.h"
#include "shell/serve_downloads.h"
#include "shell/serve_window.h"
#include "support/shell_command.h"
#include "support/slow_clients.h"
#include "support/temp_dir.h"

// Each fixture test gets its own data folder and serve process: the child's first output line
// gives the port and token, and later requests go to that port through an HTTP client or raw
// sockets. Calls carry the token in a header, event streams in the query, downloads in either.
// Ending the child is part of some tests, so the fixture's teardown first asks whether it still
// runs. The tests outside the fixture run the command through a shell, or drive upload names, push
// queues and download answers inside the test process, where state such as a full backlog can be
// set up directly.
extern char** environ;

using namespace mirandel;
using mirandel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The page test compares the whole served body with this text, so the server may not rewrite the
// page on its way out.
const std::string PAGE_HTML =
    "<!doctype html><html><head><script type=\"module\" src=\"/app.js\"></script></head></html>";
// Tests look for this text in response bodies, so it must not occur in a page or in a refusal's
// message.
const std::string SECRET = "secret beside the page folder";

// A program started with the data folder's LOCALAPPDATA and HOME, its standard output on a
// pipe and its standard error in a file.
class Child {
 public:
  // Everything the child needs (pipe, file actions, environment, arguments) is built before the
  // spawn, because the child sees a snapshot of it.
  Child(const fs::path& data, const std::vector<std::string>& args) {
    int out[2];
    // Both ends close on exec, so the child keeps just the copy that dup2 puts on descriptor 1,
    // and no other child inherits this pipe.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The counter gives each child its own file. Two children can share one data folder, and
    // O_TRUNC would otherwise let the second wipe the first one's messages.
    const std::string err = (data / ("stderr-" + std::to_string(counter_++))).string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"LOCALAPPDATA=" + data.string(), "HOME=" + data.string()};
    // The inherited values of these two variables are left out rather than followed by new ones:
    // with duplicates, which entry a program reads depends on its lookup.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("LOCALAPPDATA=", 0) != 0 && entry.rfind("HOME=", 0) != 0) env.push_back(entry);
    }
    std::vector<std::string> argv_text = {MIRANDEL_CLI_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv_text and env, so both vectors must be complete
    // by now; a later push_back could move the strings. The null pointer at the end of each list
    // marks its length.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns its error number instead of setting errno. It is checked last, after the
    // file actions and the write end have been released.
    int rc = ::posix_spawn(&pid_, MIRANDEL_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
    // The parent's write end is closed next. While it stayed open, reading would never reach end
    // of file, even after the program had exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    stderr_path_ = err;
    if (rc != 0) throw std::runtime_error("spawn");
  }
  // pid_ is -1 once the child has been reaped, and the check matters: kill with -1 would signal
  // every process this user may signal.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The next line of standard output; nothing when the program closed it (or stayed silent
  // far longer than any start takes, so a broken build fails instead of hanging).
  std::optional<std::string> read_line() {
    std::string line;
    // Reads one byte at a time so that nothing after the newline is taken from the pipe; the
    // remainder is left for rest_of_output.
    for (char c;;) {
      pollfd p{out_, POLLIN, 0};
      // The limit of 60 seconds applies to each byte, not to the whole line.
      if (::poll(&p, 1, 60000) <= 0) return std::nullopt;
      // A last line without a newline is dropped: end of file gives nothing, even when characters
      // were already collected.
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  // Blocks until the program closes its output. When it is called after wait, the output must have
  // fitted into the pipe's buffer, since a program stuck writing would not have ended.
  std::string rest_of_output() {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    return all;
  }
  // Asks without blocking. Once the child has ended this also reaps it and keeps the exit code, so
  // a later wait returns the stored code and the destructor has nothing to kill.
  bool finished() {
    if (pid_ <= 0) return true;
    int status;
    // waitpid with WNOHANG returns 0 while the child still runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  // Waits for the end; the exit code, or -1 when a signal ended it.
  int wait() {
    // Skipped when finished has already reaped the child; a second waitpid would fail and leave
    // status unset.
    if (pid_ > 0) {
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      // The exit status is defined only for a program that exited by itself. So a test that sends
      // SIGTERM and expects 0 also proves that serve caught the signal and shut down in order.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return code_;
  }
  // Call this only before the child is reaped, because pid_ is -1 afterwards. A child that has
  // ended but is not yet reaped still holds its process id.
  void signal(int number) { ::kill(pid_, number); }
  std::string error_output() const { return mirandel::testing::read_text(stderr_path_); }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  int out_ = -1;
  int code_ = -1;
  fs::path stderr_path_;
};

// The child sits behind a pointer so that this struct can be moved into the fixture: Child's
// destructor kills and closes, so a copied Child would do both twice.
struct Served {
  std::unique_ptr<Child> child;
  int port = 0;
  std::string token;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The Host value the server accepts, port included; without the port a request is answered 403.
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// Starts serve and reads the address it prints.
Served start_serve(const fs::path& data, const fs::path& web, std::vector<std::string> before = {}) {
  Served s;
  // Arguments given in before end up ahead of the command word serve.
  before.insert(before.end(), {"serve", "--web", web.string()});
  s.child = std::make_unique<Child>(data, before);
  // Reading this line is also how the tests wait for the start: requests are sent as soon as it
  // has arrived.
  std::optional<std::string> line = s.child->read_line();
  if (!line) throw std::runtime_error("serve printed no address: " + s.child->error_output());
  const std::string prefix = "http://127.0.0.1:";
  // With port 5123 the prefix takes 17 characters and the fragment starts at 21, so the port is
  // the 4 characters between them. The fragment mark is 8 characters long, so the token starts at
  // 29.
  size_t fragment = line->find("/#token=");
  // This also checks the address serve is bound to: any host other than the loopback number stops
  // the test here.
  if (line->rfind(prefix, 0) != 0 || fragment == std::string::npos) throw std::runtime_error("address: " + *line);
  s.port = std::stoi(line->substr(prefix.size(), fragment - prefix.size()));
  s.token = line->substr(fragment + 8);
  return s;
}

// The page folder lies inside the data folder, so one step up from a page reaches secret.txt. That
// gives the path tests a real file to miss.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mirandel::testing::write_text(web_ / "index.html", PAGE_HTML);
    mirandel::testing::write_text(web_ / "app.js", "console.log('page');\n");
    mirandel::testing::write_text(data_ / "secret.txt", SECRET);
    // The link itself is inside the page folder and its target outside, so a check of the path's
    // text alone would let it through.
    fs::create_symlink(data_ / "secret.txt", web_ / "linked.txt");
    served_ = start_serve(data_.path(), web_);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", served_.port);
    // Paths go out exactly as written. With the client's own encoding on, the escapes and
    // backslashes in the path tests would be changed before the server saw them.
    client_->set_url_encode(false);
    client_->set_read_timeout(60, 0);
  }
  void TearDown() override {
    // Some tests end the server themselves. For the others SIGTERM lets serve shut down by itself
    // before the folder goes away.
    if (served_.child && !served_.child->finished()) {
      served_.child->signal(SIGTERM);
      served_.child->wait();
    }
  }

  httplib::Headers api_headers() const { return {{"X-Mirandel-Token", served_.token}}; }

  // One call; the status and the answer (or error) as JSON.
  std::pair<int, Json> call(const Json& request) {
    // A failed connection becomes status -1 with a null answer, so the caller's status check fails
    // with a readable value.
    auto res = client_->Post("/api/call", api_headers(), dump_compact(request), "application/json");
    if (!res) return {-1, nullptr};
    return {res->status, Json::parse(res->body)};
  }

  std::string upload(const std::string& name, const std::string& content) {
    // The name goes into the query unchanged, because the client's encoding is off; callers must
    // percent-encode it themselves.
    auto res = client_->Post("/api/upload?name=" + name, api_headers(), content, "application/octet-stream");
    if (!res || res->status != 200) return "";
    return Json::parse(res->body)["path"].get<std::string>();
  }

  // Declared first because web_ is built from it, and so destroyed last, after served_ has ended
  // the process that uses the folder.
  TempDir data_;
  fs::path web_ = data_ / "web";
  Served served_;
  std::unique_ptr<httplib::Client> client_;
};

Json call_body(const std::string& method, Json args = Json::array()) {
  Json body = Json::object();
  body["method"] = method;
  // Arguments default to an empty list, not to null, as the server refuses a call whose args is
  // not a list.
  body["args"] = std::move(args);
  return body;
}

}  // namespace

TEST_F(ServeTest, AnswersCallsWithTheApisAnswer) {
  auto [created_status, created] = call(call_body("create_project", Json::array({"P"})));
  EXPECT_EQ(created_status, 200);
  EXPECT_EQ(created["message"], "项目已创建") << created;
  // A second, separate call shows that the project was stored and not just echoed in the first
  // answer.
  auto [status, answer] = call(call_body("initialize"));
  EXPECT_EQ(status, 200);
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(answer["projects"].size(), 1u) << answer;
  EXPECT_EQ(answer["projects"][0]["name"], "P");
}

// Another name or port for this server (a rebound DNS name) and another site's page are
// refused before anything else, on the page and on the API alike.
TEST_F(ServeTest, RefusesForeignHostsAndOrigins) {
  // Stays within the valid range: 5123 gives 5124, and 65535 gives 1 instead of 65536.
  const std::string other_port = std::to_string(served_.port == 65535 ? 1 : served_.port + 1);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  // Each row changes one header. A row without Host gets the client's own, which names the right
  // address and port, so the last two rows show that neither the page's own origin nor a missing
  // one is refused.
  const Case cases[] = {
      {"localhost by name", {{"Host", "localhost:" + std::to_string(served_.port)}}, 403},
      {"a rebound name", {{"Host", "attacker.example:" + std::to_string(served_.port)}}, 403},
      {"another port", {{"Host", "127.0.0.1:" + other_port}}, 403},
      {"no port", {{"Host", "127.0.0.1"}}, 403},
      {"another site", {{"Origin", "http://attacker.example"}}, 403},
      {"another port's page", {{"Origin", "http://127.0.0.1:" + other_port}}, 403},
      {"an opaque origin", {{"Origin", "null"}}, 403},
      {"this page", {{"Origin", served_.origin()}}, 200},
      {"no origin", {}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = client_->Get("/", c.headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status);
    // Checked for refused requests as well: the error answer must carry the policy too.
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), shell::PAGE_CONTENT_SECURITY_POLICY);

    httplib::Headers headers = c.headers;
    // The right token is sent with every row, so a 403 here comes from the host or origin and not
    // from a missing token.
    headers.emplace("X-Mirandel-Token", served_.token);
    auto api = client_->Post("/api/call", headers, dump_compact(call_body("initialize")), "application/json");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, c.status) << api->body;
  }
}

// Every way a call can be wrong has its own status and a JSON reason.
TEST_F(ServeTest, RefusesBadCalls) {
  const std::string good = dump_compact(call_body("initialize"));
  // The brackets are balanced and the JSON is valid, so only the nesting can be the reason for
  // refusal. The inner lists alone are one level past the limit, before the object and args are
  // counted.
  const std::string deep = "{\"method\":\"create_project\",\"args\":[" + std::string(MAX_JSON_DEPTH + 1, '[') +
                           std::string(MAX_JSON_DEPTH + 1, ']') + "]}";
  // The string argument alone is MAX_CALL_BYTES long, so the text around it takes the body over
  // the limit.
  const std::string huge =
      "{\"method\":\"create_project\",\"args\":[\"" + std::string(shell::MAX_CALL_BYTES, 'x') + "\"]}";
  std::string upper_token = served_.token;
  // toupper is defined only for unsigned char values and EOF, hence the cast.
  for (char& ch : upper_token) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper_token == served_.token) upper_token[0] = 'x';  // a token of digits only
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::string content_type;
    std::string body;
    int status;
    std::string error;  // "" when any reason will do
  };
  // Each row is wrong in one respect, so its status names the check that caught it. An unknown
  // method without args gives 404 and not 400: leaving args out is allowed, giving something other
  // than a list is not. A driver-only method gets the same wording as one that does not exist.
  const Case cases[] = {
      {"no token", std::nullopt, "application/json", good, 401, ""},
      {"a wrong token", std::string(64, '0'), "application/json", good, 401, ""},
      {"a prefix of the token", served_.token.substr(0, 32), "application/json", good, 401, ""},
      {"the token in capitals", upper_token, "application/json", good, 401, ""},
      {"a form post", served_.token, "application/x-www-form-urlencoded", good, 415, ""},
      {"plain text", served_.token, "text/plain", good, 415, ""},
      {"too large", served_.token, "application/json", huge, 413, shell::CALL_TOO_LARGE_MESSAGE},
      {"too deep", served_.token, "application/json", deep, 413, shell::CALL_TOO_LARGE_MESSAGE},
      {"not JSON", served_.token, "application/json", "{method: initialize}", 400, "调用格式不正确"},
      {"no method", served_.token, "application/json", "{\"args\":[]}", 400, "调用格式不正确"},
      {"arguments not a list", served_.token, "application/json", "{\"method\":\"initialize\",\"args\":{}}", 400,
       "调用格式不正确"},
      {"an unknown method", served_.token, "application/json", "{\"method\":\"no_such_method\"}", 404,
       "未知的方法：no_such_method"},
      {"a driver-only method", served_.token, "application/json", "{\"method\":\"get_projects\"}", 404,
       "未知的方法：get_projects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // Without a token the header is left out altogether, which is a different case from an empty
    // value.
    if (c.token) headers.emplace("X-Mirandel-Token", *c.token);
    auto res = client_->Post("/api/call", headers, c.body, c.content_type);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    // With false as the last argument, bad JSON gives a discarded value instead of an exception,
    // so the assertion below can print the body.
    Json error = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(error.is_object() && error["error"].is_string()) << res->body;
    if (!c.error.empty()) {
      EXPECT_EQ(error["error"], c.error);
    }
  }
  // Still serving after all of them.
  EXPECT_EQ(call(call_body("initialize")).first, 200);
}

TEST_F(ServeTest, ServesThePageWithItsPolicyAndWithoutTheToken) {
  struct Case {
    const char* path;
    int status;
    std::string content_type;
  };
  // An empty content type means that it is not compared; the missing page is there for its status
  // and headers.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/missing.js", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client_->Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (!c.content_type.empty()) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type);
    }
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), shell::PAGE_CONTENT_SECURITY_POLICY);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    // The page is served to callers without a token, so a token in its body would be given to
    // anyone who asks. The browser gets it from the address's fragment, which it does not send to
    // the server.
    EXPECT_EQ(res->body.find(served_.token), std::string::npos);
  }
  EXPECT_EQ(client_->Get("/")->body, PAGE_HTML);
}

TEST_F(ServeTest, RefusesPathsOutOfThePageFolder) {
  // The rows climb out in plain, encoded and mixed spellings. The one with %252e needs two
  // decodings: the first gives %2e%2e, and only a second would turn that into two dots.
  const char* paths[] = {
      "/../secret.txt",    "/%2e%2e/secret.txt",     "/%2E%2E%2Fsecret.txt",
      "/..%2fsecret.txt",  "/%252e%252e/secret.txt", "/app.js/../../secret.txt",
      "//" /* absolute */, "/.%2e/secret.txt",       "/linked.txt",
      "/..\\secret.txt",
  };
  // For a data folder /tmp/t this asks for //tmp/t/secret.txt. The last entry added below writes
  // the second slash as %2f and decodes to the same path.
  const std::string absolute = "/" + (data_ / "secret.txt").string();
  std::vector<std::string> all(std::begin(paths), std::end(paths));
  all.push_back(absolute);
  all.push_back("/%2f" + (data_ / "secret.txt").string().substr(1));
  for (const std::string& path : all) {
    SCOPED_TRACE(path);
    auto res = client_->Get(path);
    ASSERT_TRUE(res);
    // Any error status will do, since the spellings may fail at different checks; what counts is
    // that the secret stays out of the body.
    EXPECT_GE(res->status, 400);
    EXPECT_EQ(res->body.find(SECRET), std::string::npos);
  }
}

// The browser uploads a file, and the call that opens a file dialog names it; a path the
// server did not receive is refused.
TEST_F(ServeTest, UploadedFilesAnswerTheCallsDialog) {
  // Each creating call answers with the updated project list, so the new ids are read from it
  // without another call.
  Json projects = call(call_body("create_project", Json::array({"P"}))).second["projects"];
  const std::string p = projects[0]["id"];
  Json courses = call(call_body("create_course", Json::array({p, "C"}))).second["projects"][0]["courses"];
  const std::string c = courses[0]["id"];

  // The server decodes this to ../.lecture.pdf, keeps the part after the slash and drops the
  // leading dot, which leaves lecture.pdf.
  const std::string path = upload("..%2F.lecture.pdf", "pdf");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).filename(), "lecture.pdf");
  EXPECT_EQ(mirandel::testing::read_text(path), "pdf");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write an upload, whatever the umask of the test run.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  mirandel::testing::write_text(data_ / "elsewhere.pdf", "pdf");
  struct Case {
    const char* name;
    Json dialog;
    int status;
    std::string check;  // key expected in the answer, or the error
  };
  // The rows share one course, and the order keeps the last count plain: refusals and the
  // cancelled dialog add nothing, then the upload adds one file. A list with one path the server
  // did not receive is refused as a whole, not cut down to the good part.
  const Case cases[] = {
      {"a path not uploaded", Json::array({(data_ / "elsewhere.pdf").string()}), 400, "对话框路径无效"},
      {"an upload and another path", Json::array({path, (data_ / "elsewhere.pdf").string()}), 400, "对话框路径无效"},
      {"not a path", Json::array({1}), 400, "对话框路径无效"},
      {"no answer", nullptr, 200, "cancelled"},
      {"the upload", Json::array({path}), 200, "已添加 1 个文件"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Json body = call_body("add_course_files", Json::array({p, c}));
    // A null dialog stands for a cancelled one: the call succeeds with status 200 and reports
    // cancelled.
    body["dialog"] = k.dialog;
    auto [status, answer] = call(body);
    EXPECT_EQ(status, k.status) << answer;
    if (status == 400) {
      EXPECT_EQ(answer["error"], k.check);
    }
    if (k.check == "cancelled") {
      EXPECT_EQ(answer["cancelled"], true) << answer;
    } else if (status == 200) {
      EXPECT_EQ(answer["message"], k.check) << answer;
    }
  }

  auto wrong_type = client_->Post("/api/upload?name=a.pdf", api_headers(), "pdf", "application/json");
  ASSERT_TRUE(wrong_type);
  EXPECT_EQ(wrong_type->status, 415);
  auto no_token = client_->Post("/api/upload?name=a.pdf", "pdf", "application/octet-stream");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);

  // The uploads go with the server; the course keeps its own copy.
  served_.child->signal(SIGINT);
  // The uploads can be checked only after the process has ended, as they are removed during its
  // shutdown.
  EXPECT_EQ(served_.child->wait(), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(data_ / "KorvaneDesktop" / "serve-uploads"));
}

// Downloads need the token, and answer only a file that a save dialog of this server
// handed out: an upload, another file of the data folder or a path around one is refused.
TEST_F(ServeTest, DownloadsNeedTheTokenAndServeNothingASaveDialogDidNotName) {
  const std::string uploaded = upload("notes.txt", "uploaded");
  ASSERT_FALSE(uploaded.empty());
  mirandel::testing::write_text(data_ / "KorvaneDesktop" / "elsewhere.txt", "private");
  const fs::path folder = fs::path(uploaded).parent_path();
  const std::string token = "&token=" + served_.token;
  // The token part is passed separately so that a row can leave it out, make it wrong or move the
  // token to the header.
  auto download = [&](const std::string& path, const std::string& token_part, httplib::Headers headers = {}) {
    return client_->Get("/api/download?path=" + url::percent_encode(path, "") + token_part, headers);
  };

  struct Case {
    const char* name;
    std::string path;
    std::string token_part;
    httplib::Headers headers;
    int status;
  };
  // A wrong token in the header is refused even beside the right one in the query. With a valid
  // token each refusal is the same 404, whether the path is an existing file, a folder or empty,
  // so the answer does not tell which files exist.
  const Case cases[] = {
      {"no token", uploaded, "", {}, 401},
      {"a wrong token", uploaded, "&token=" + std::string(64, '0'), {}, 401},
      {"a wrong token in the header", uploaded, token, {{"X-Mirandel-Token", std::string(64, '0')}}, 401},
      {"an upload", uploaded, token, {}, 404},
      {"an upload, token in the header", uploaded, "", api_headers(), 404},
      {"another file", (data_ / "KorvaneDesktop" / "elsewhere.txt").string(), token, {}, 404},
      {"around an upload", (folder / ".." / folder.filename() / "notes.txt").string(), token, {}, 404},
      {"the upload folder", folder.string(), token, {}, 404},
      {"no path", "", token, {}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = download(c.path, c.token_part, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A missing header reads as an empty string, so this says that a refusal does not offer itself
    // as a file to save.
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "");
    EXPECT_EQ(res->body.find("uploaded"), std::string::npos);
    EXPECT_EQ(res->body.find("private"), std::string::npos);
  }
  // A call whose save dialogs handed out nothing says nothing about saved paths.
  auto res = client_->Post("/api/call", api_headers(), dump_compact(call_body("get_history")), "application/json");
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header(shell::SAVED_PATHS_HEADER));
}

TEST_F(ServeTest, EventStreamNeedsTheTokenAndOpensAtOnce) {
  auto refused = client_->Get("/api/events?token=" + std::string(64, '0'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // The token belongs in the query for this path only; a header does not open the stream.
  auto by_header = client_->Get("/api/events", api_headers());
  ASSERT_TRUE(by_header);
  EXPECT_EQ(by_header->status, 401);

  std::string received;
  std::string content_type;
  // The stream does not end by itself, so a plain Get would keep waiting. The receiver returns
  // false after the first piece, which makes the client report a cancelled request; that is why
  // the result is not checked here.
  client_->Get(
      "/api/events?token=" + served_.token,
      [&](const httplib::Response& response) {
        content_type = response.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, size_t size) {
        received.append(data, size);
        return false;  // enough: the stream is open
      });
  EXPECT_EQ(content_type, "text/event-stream");
  // A line starting with a colon is a comment in an event stream: browsers ignore it, yet its
  // arrival shows that the stream is open before any push exists.
  EXPECT_EQ(received.rfind(": ", 0), 0u) << received;
  // The server keeps serving after the client went away.
  EXPECT_EQ(call(call_body("initialize")).first, 200);
}

// Browsers open a few streams at most; a page (or anything else holding the token) that opens
// more is refused, so calls always find a thread.
TEST_F(ServeTest, EventStreamsBeyondTheCapAreRefusedAndCallsStillAnswer) {
  const std::string open_stream =
      "GET /api/events?token=" + served_.token + " HTTP/1.1\r\nHost: " + served_.host() + "\r\n\r\n";
  // Holds every connection made, refused ones too, and keeps them open until the end; closing one
  // early would free a place.
  std::vector<int> streams;
  // Asks for a stream on a connection of its own, kept open; the status line and the stream's
  // first comment, or the whole refusal, or what came before the server fell silent.
  auto ask_for_stream = [&] {
    int fd = mirandel::testing::connect_loopback(served_.port);
    if (fd < 0) return std::string();
    streams.push_back(fd);
    ::send(fd, open_stream.data(), open_stream.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[1024];
    // An opened stream ends this loop with its first comment, a refusal with the closing brace of
    // its JSON. Otherwise five seconds of silence or a closed connection ends it.
    while (received.find(": open") == std::string::npos && !received.ends_with("}")) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  };
  // Eight streams fill the cap, so the ninth request below must be the first to get 503.
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(ask_for_stream().find(": open"), std::string::npos) << "stream " << i;
  }
  std::string refused = ask_for_stream();
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("打开的页面过多，请关闭多余的页面后重试"), std::string::npos) << refused;
  EXPECT_EQ(call(call_body("initialize")).first, 200);

  // A stream whose client went away gives its place back once the server notices.
  ::close(streams.front());
  // Taken out of the list so that the loop at the end does not close the same number twice; by
  // then it may belong to a newer connection.
  streams.erase(streams.begin());
  bool reopened = false;
  // Waits up to 40 times half a second, about 20 seconds plus the requests themselves, for the
  // server to find the closed connection.
  for (int attempt = 0; attempt < 40 && !reopened; ++attempt) {
    reopened = ask_for_stream().find(": open") != std::string::npos;
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(reopened);
  for (int fd : streams) ::close(fd);
}

// Connections that trickle their headers and never finish them hold no server thread.
TEST_F(ServeTest, SlowClientsDoNotKeepCallsWaiting) {
  mirandel::testing::SlowClients slow(served_.port, 40);
  // Without this wait the call could be answered before the slow connections had taken up
  // anything.
  slow.wait_until_all_connected();
  // A client of its own with limits of 5 seconds: the fixture's client would wait for 60 and let a
  // long delay pass as success.
  httplib::Client patient("127.0.0.1", served_.port);
  patient.set_connection_timeout(5, 0);
  patient.set_read_timeout(5, 0);
  patient.set_write_timeout(5, 0);
  auto res = patient.Post("/api/call", api_headers(), dump_compact(call_body("initialize")), "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
}

// Serve holds the folder like any driver: a CLI call on the same folder waits until it ends.
TEST_F(ServeTest, AnotherDriverWaitsUntilServeEnds) {
  Child waiting(data_.path(), {"call", "create_project", "\"W\""});
  // Gives the second program time to reach the folder. The empty project list below confirms that
  // it has not written anything yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(waiting.finished());
  Json projects = call(call_body("initialize")).second["projects"];
  EXPECT_TRUE(projects.empty()) << projects;

  // The order matters: serve has to release the folder first, or waiting.wait would block for
  // good.
  served_.child->signal(SIGTERM);
  EXPECT_EQ(served_.child->wait(), 0);
  EXPECT_EQ(waiting.wait(), 0) << waiting.error_output();
  EXPECT_NE(waiting.rest_of_output().find("项目已创建"), std::string::npos);
}

TEST(ServeCommand, RefusesEveryHostButLoopback) {
  TempDir data;
  for (const char* host : {"0.0.0.0", "::", "::1", "localhost", "127.0.0.2", "192.168.1.10", "127.1"}) {
    SCOPED_TRACE(host);
    // Standard error is merged into the output, so the checks see the message and any printed
    // address together.
    auto [code, out] = mirandel::testing::run_shell(
        "LOCALAPPDATA=" + mirandel::testing::shell_quote(data.path().string()) +
        " HOME=" + mirandel::testing::shell_quote(data.path().string()) + " " + MIRANDEL_CLI_PATH + " serve --host " +
        mirandel::testing::shell_quote(host) + " 2>&1");
    EXPECT_EQ(code, 2);
    EXPECT_NE(out.find("127.0.0.1"), std::string::npos) << out;
    // No address was printed, so serve refused before it started and did not fall back to another
    // host.
    EXPECT_EQ(out.find("http://"), std::string::npos) << out;
  }
}

TEST(ServeUploadNames, KeepOnlyASafeBaseName) {
  struct Case {
    std::string given;
    std::string kept;
  };
  // Both slash kinds separate folders and leading dots are dropped; when nothing is left, as for
  // "..." or "dir/", the name becomes upload. Control characters disappear, and each byte that is
  // not valid UTF-8 becomes one replacement character, so two bad bytes give two.
  const Case cases[] = {
      {"lecture.pdf", "lecture.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {".bashrc", "bashrc"},
      {"...", "upload"},
      {"", "upload"},
      {"dir/", "upload"},
      {"a\nb\x01.pdf", "ab.pdf"},
      {"课件 第一讲.pptx", "课件 第一讲.pptx"},
      {"bad\xff\xfe.txt", "bad\xef\xbf\xbd\xef\xbf\xbd.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::sanitise_upload_name(c.given), c.kept) << c.given;
  }
  std::string long_name;
  // Each character takes 3 bytes in UTF-8, so with the extension the name has 604. A cut at an
  // arbitrary byte could split a character, hence the validity check below; the extension must
  // survive the cut.
  for (int i = 0; i < 200; ++i) long_name += "长";
  std::string kept = shell::sanitise_upload_name(long_name + ".pdf");
  EXPECT_LE(kept.size(), shell::MAX_UPLOAD_NAME_BYTES);
  EXPECT_TRUE(text::is_valid_utf8(kept));
  EXPECT_EQ(kept.substr(kept.size() - 4), ".pdf");
}

TEST(ServeWindowPush, SendsEachPushToEveryOpenStream) {
  TempDir data;
  shell::ServeWindow window({}, false, std::make_shared<shell::ServeUploads>(data / "uploads"));
  auto first = window.listen();
  auto second = window.listen();
  auto gone = window.listen();
  gone.reset();  // a client that went away is dropped, not fed

  // The payload holds a real line break. In the event it must appear escaped as \n, because a raw
  // one would end the data line and lose the remainder of the message.
  window.push("dshStreamChunk", Json{{"text", "片段\n下一行"}});
  window.push("bad name", Json::object());  // refused: not a plain name
  window.push("mirandel-browser-closed", Json::object());
  for (auto* listener : {&first, &second}) {
    std::string event;
    // A wait of zero is enough, since push has queued the event for each listener by the time it
    // returns. The refused name leaves no gap: the next event is the third push, and then the
    // queue is idle.
    ASSERT_EQ((*listener)->wait(event, std::chrono::milliseconds(0)), shell::PushListener::Next::Event);
    EXPECT_EQ(event, "event: push\ndata: {\"name\":\"dshStreamChunk\",\"payload\":{\"text\":\"片段\\n下一行\"}}\n\n");
    ASSERT_EQ((*listener)->wait(event, std::chrono::milliseconds(0)), shell::PushListener::Next::Event);
    EXPECT_EQ(event, "event: push\ndata: {\"name\":\"mirandel-browser-closed\",\"payload\":{}}\n\n");
    EXPECT_EQ((*listener)->wait(event, std::chrono::milliseconds(0)), shell::PushListener::Next::Idle);
  }

  // After this, waiting reports Closed instead of Idle, so a stream's loop can end. A listener
  // asked for later starts out closed, so a late request cannot hold up the shutdown.
  window.close_listeners();
  std::string event;
  EXPECT_EQ(first->wait(event, std::chrono::milliseconds(0)), shell::PushListener::Next::Closed);
  EXPECT_EQ(window.listen()->wait(event, std::chrono::milliseconds(0)), shell::PushListener::Next::Closed);
}

// A stream that stops reading is closed once its backlog passes the bound, rather than
// holding every later push in memory.
TEST(ServeWindowPush, ClosesAStreamThatFallsTooFarBehind) {
  TempDir data;
  shell::ServeWindow window({}, false, std::make_shared<shell::ServeUploads>(data / "uploads"));
  auto stalled = window.listen();
  const Json big = std::string(1024 * 1024, 'x');
  // Runs one time more than the bound has mebibytes: for a bound of 4 MiB, i would go from 0 to 4
  // and queue five. The quotes around each payload add a little more.
  for (size_t i = 0; i <= shell::PushListener::MAX_PENDING_BYTES / (1024 * 1024); ++i)
    window.push("dshStreamChunk", big);
  std::string event;
  // Closed comes at the first wait: the events queued earlier are not handed out once the bound is
  // passed.
  EXPECT_EQ(stalled->wait(event, std::chrono::milliseconds(0)), shell::PushListener::Next::Closed);
}

// The desktop window's pushes become page scripts; names are checked because they are
// written into the script.
TEST(WindowPush, DefaultPushRunsThePagesHandler) {
  struct Case {
    std::string name;
    std::string script;  // "" when the push is refused
  };
  // A plain name calls a function of the page, guarded by typeof because the page may not have
  // defined it; the browser-closed name is sent as an event instead. The third name would end the
  // quoted string and add code of its own, so it must produce no script at all.
  const Case cases[] = {
      {"dshStreamChunk",
       "typeof window[\"dshStreamChunk\"] === \"function\" && window[\"dshStreamChunk\"]({\"text\":\"a\\\"b\"})"},
      {"mirandel-browser-closed",
       "window.dispatchEvent(new CustomEvent(\"mirandel-browser-closed\", {detail: {\"text\":\"a\\\"b\"}}))"},
      {"x\");alert(1);(\"", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::HeadlessWindow window({}, true);
    window.push(c.name, Json{{"text", "a\"b"}});
    std::vector<std::string> scripts = window.pushed_scripts();
    if (c.script.empty()) {
      EXPECT_TRUE(scripts.empty());
    } else {
      ASSERT_EQ(scripts.size(), 1u);
      EXPECT_EQ(scripts[0], c.script);
    }
  }
}

// What a call wrote through serve's save dialog goes back to the browser: the call's answer
// names the path, and the download sends the bytes under the suggested name.
namespace {

// The status line and headers of a GET, as the server sent them.
std::string raw_head(int port, const std::string& target) {
  const int fd = mirandel::testing::connect_loopback(port);
  if (fd < 0) return "";
  // The Host has no port, which is enough here because this helper talks to the plain test server
  // below and not to serve.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return "";
  }
  std::string received;
  char buffer[4096];
  // Stops at the blank line after the headers, so the body is read only as far as it came along
  // with them.
  while (received.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The 2 keeps the last header's own line end, so a search for a full header line also finds the
  // last one. If the blank line never came, npos + 2 wraps to 1 and at most one character is
  // returned.
  return received.substr(0, received.find("\r\n\r\n") + 2);
}

}  // namespace

TEST(ServeDownloads, SendWhatASaveDialogHandedOutAndNothingElse) {
  TempDir data;
  // Shared between the window and the download answers: the save dialog records its path here, and
  // answer_download looks it up here.
  auto uploads = std::make_shared<shell::ServeUploads>(data / "serve-uploads");
  shell::ServeWindow window({}, false, uploads);
  std::optional<std::string> saved;
  std::vector<std::string> named;
  {
    // Collects the paths that save dialogs hand out while it exists, so the answer can name what
    // this call saved. The block ends it before the download checks begin.
    shell::ServeWindow::CallDialogs call(std::nullopt);
    // The suggested name tries to leave the folder; just its last part is kept, with the quotes
    // and the space unchanged.
    saved = window.save_file_dialog("保存", "../综述 \"草稿\".md", {});
    ASSERT_TRUE(saved);
    named = call.saved_paths();
  }
  EXPECT_EQ(named, std::vector<std::string>{*saved});
  EXPECT_EQ(shell::saved_paths_header(named), url::percent_encode(*saved, ""));
  EXPECT_EQ(fs::path(*saved).filename(), "综述 \"草稿\".md");
  EXPECT_TRUE(uploads->is_saved(*saved));
  // Bigger than one read, so the file is sent in several pieces.
  std::string bytes;
  // Numbered lines make a lost, repeated or swapped piece show up in the comparison of the whole
  // body.
  for (int i = 0; bytes.size() < 200000; ++i) bytes += "第" + std::to_string(i) + "行\n";
  {
    // Nothing was written yet: nothing to download.
    httplib::Response res;
    // The path has been handed out but no file exists yet: being on the list is not enough for a
    // download.
    shell::answer_download(*uploads, *saved, res);
    EXPECT_EQ(res.status, 404);
  }
  mirandel::testing::write_text(*saved, bytes);
  const std::string uploaded = uploads->new_file_path("upload.md").string();
  mirandel::testing::write_text(uploaded, "uploaded");
  // Registered as an upload and not as saved, so the refusal below shows that the two lists are
  // kept apart.
  uploads->add(uploaded);

  httplib::Server server;
  server.Get("/download", [&](const httplib::Request& req, httplib::Response& res) {
    shell::answer_download(*uploads, req.get_param_value("path"), res);
  });
  // Binding before the thread starts makes the port known here.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  auto get = [&](const std::string& path) { return client.Get("/download?path=" + url::percent_encode(path, "")); };

  auto res = get(*saved);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, bytes);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  // Read off the wire: some versions of the client library decode header values.
  EXPECT_NE(raw_head(port, "/download?path=" + url::percent_encode(*saved, ""))
                .find("\r\nContent-Disposition: attachment; filename=\"__ ____.md\"; filename*=UTF-8''" +
                      url::percent_encode("综述 \"草稿\".md", "") + "\r\n"),
            std::string::npos);

  // The second path leads to the saved file itself by way of its parent folder. It is refused too:
  // a path must match the text that was handed out, not merely lead to the same file.
  for (const std::string& refused : {uploaded, (fs::path(*saved).parent_path() / ".." /
                                                fs::path(*saved).parent_path().filename() / fs::path(*saved).filename())
                                                   .string()}) {
    SCOPED_TRACE(refused);
    auto answer = get(refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  // A link put in the file's place is not followed.
  fs::remove(*saved);
  // The path is still on the saved list, so only a look at the file itself can refuse the link.
  fs::create_symlink(uploaded, *saved);
  auto linked = get(*saved);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->status, 404);
  EXPECT_EQ(linked->body.find("uploaded"), std::string::npos);

  // listen_after_bind returns only after stop, so joining first would wait forever.
  server.stop();
  serving.join();
}

TEST(ServeDownloads, NameTheFileForOldAndNewClients) {
  struct Case {
    std::string name;
    std::string disposition;
  };
  // Old clients read the plain filename, where quotes, backslashes, percent signs and characters
  // outside ASCII become underscores, one for each character and not for each byte: four Chinese
  // characters are 12 bytes but give four. Newer clients read filename*, which carries the exact
  // name as percent-encoded UTF-8.
  const Case cases[] = {
      {"review.md", "attachment; filename=\"review.md\"; filename*=UTF-8''review.md"},
      {"a\"b\\c%d.png", "attachment; filename=\"a_b_c_d.png\"; filename*=UTF-8''a%22b%5Cc%25d.png"},
      {"思维导图.png", "attachment; filename=\"____.png\"; filename*=UTF-8''%E6%80%9D%E7%BB%B4%E5%AF%BC%E5%9B%BE.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::attachment_disposition(c.name), c.disposition) << c.name;
}
