// The user's sentences for errors: what the core reports as data is worded exactly as the
// program has always shown it, finished messages pass through, and anything else gets one
// plain sentence.
#include "api/error_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "ai/backend_client.h"
#include "content/document_parser.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/http_client.h"
#include "search/korvane_errors.h"
#include "search/paper_record.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

namespace {

// The user's sentence for what `action` throws.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return api::user_message(error);
  }
  ADD_FAILURE() << "nothing thrown";
  return "";
}

TEST(UserMessage, WordsTheCoresFileFailures) {
  TempDir dir;
  // As root no permission is refused, so a path under a regular file forces the failure.
  write_text(dir / "file", "a regular file");
  std::filesystem::create_directories(dir / "busy" / "inside");
  std::filesystem::create_symlink("/proc/self/mem", dir / "memory.txt");
  const std::string root = dir.path().string();
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string expected;
  };
  const Case cases[] = {
      {"temporary file under a regular file", [&] { write_file_atomic(dir / "file" / "sub" / "x", "data"); },
       "无法写入文件：" + root + "/file/sub/x.tmp（Not a directory）"},
      {"temporary file in a missing folder",
       [&] { write_file_atomic(dir / "t.json", "data", dir / "missing" / "t.tmp"); },
       "无法写入文件：" + root + "/missing/t.tmp（No such file or directory）"},
      {"store file under a regular file", [&] { write_json_with_backup(dir / "file" / "history.json", Json::array()); },
       "无法写入文件：" + root + "/file/history.tmp（Not a directory）"},
      {"target taken by a folder", [&] { write_file_atomic(dir / "busy", "data"); },
       "无法保存文件：" + root + "/busy（Is a directory）"},
      // Reading address 0 of the process's own memory fails, even for root.
      {"unreadable text file", [&] { content::parse_document((dir / "memory.txt").string()); },
       "无法读取文件：" + root + "/memory.txt（Input/output error）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(c.action), c.expected);
  }
}

TEST(UserMessage, SentencesForThePersonPassThrough) {
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string expected;
  };
  const Case cases[] = {
      {"worded file error", [] { throw IoError("无法保存提取的文字：文件编号无效"); },
       "无法保存提取的文字：文件编号无效"},
      {"empty file error", [] { throw IoError(""); }, ""},
      {"validation error", [] { throw ValidationError("研究会话内容无效"); }, "研究会话内容无效"},
      {"parser error", [] { content::parse_document(""); }, "原文件已移动或不存在"},
      {"AI service error", [] { throw ai::BackendClientError("无法连接本地 AI 后端"); }, "无法连接本地 AI 后端"},
      {"provider unavailable", [] { throw search::ProviderUnavailable("Crossref 暂时无法连接"); },
       "Crossref 暂时无法连接"},
      {"portal error", [] { throw search::LoginRequired("请先登录"); }, "请先登录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(c.action), c.expected);
  }
}

// Errors no sentence was written for (a fault of the program, the core's technical reports)
// are shown as one plain sentence; their detail belongs in the log.
TEST(UserMessage, OtherErrorsGetThePlainSentence) {
  struct Case {
    const char* name;
    std::function<void()> action;
  };
  const Case cases[] = {
      {"runtime error", [] { throw std::runtime_error("unknown method: x"); }},
      {"logic error", [] { throw std::logic_error("state broken"); }},
      {"JSON type error", [] { (void)Json::parse("[1]").at(0).get<std::string>(); }},
      {"HTTP failure", [] { http::default_http_client()->get("http://127.0.0.1:9/"); }},
      {"undecodable answer", [] { http::parse_json_body("not json"); }},
      {"the base error", [] { throw Error("read x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(c.action), api::UNEXPECTED_ERROR_MESSAGE);
  }
}

}  // namespace
