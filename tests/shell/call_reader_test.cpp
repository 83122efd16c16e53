// The one reader of a call, as the bridge and serve (the page's message), the driver's batch
// lines and its command line use it: the bounds first, then the name, then the arguments.
#include "shell/call_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mirandel;
using shell::Call;

namespace {

// Runs tables of calls through the three readers and compares status, name and refusal sentence in
// expect_call. The page reader takes an object with "method" and "args", the batch reader one
// array that starts with the name, and the word reader a name and separate JSON texts. Rows with
// more than one fault fix which check wins. The depth rows use nested, which writes all opening
// brackets and then all closing ones, so nested(2) gives "[[]]".
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Expected {
  Call::Status status;
  // Empty when the call was refused before a name could be taken from it. A later refusal still
  // carries the name.
  std::string method;
  std::string message;  // the refusal's sentence; "" when Ready
};

void expect_call(const Call& call, const Expected& expected) {
  EXPECT_EQ(call.status, expected.status);
  EXPECT_EQ(call.method, expected.method);
  // A call that is Ready has no refusal, so its sentence is not asked for.
  if (expected.status != Call::Ready) {
    EXPECT_EQ(shell::refusal_message(call), expected.message);
  }
}

// These two sentences are fixed. The one for an unknown method contains the name, so the rows
// spell it out.
const std::string MALFORMED = shell::MALFORMED_CALL_MESSAGE;
const std::string TOO_LARGE = shell::CALL_TOO_LARGE_MESSAGE;

TEST(CallReader, ReadsThePagesMessage) {
  struct Case {
    const char* name;
    std::string text;
    shell::Reach reach;
    Expected expected;
  };
  // Valid JSON whose one argument already fills the whole byte limit, so the text around it takes
  // the message over.
  const std::string huge = R"({"method":"create_project","args":[")" + std::string(shell::MAX_CALL_BYTES, 'x') + "\"]}";
  // Arguments of the wrong type win over an unknown name, so "nope" with {} is Malformed. Missing
  // arguments do not: "nope" without them is UnknownMethod, while the known "initialize" without
  // them is Malformed. The depth rows put nested(MAX_JSON_DEPTH) inside the message's object,
  // which makes one level too many.
  const Case cases[] = {
      {"a call",
       R"({"method":"create_project","args":["P"]})",
       shell::Reach::Page,
       {Call::Ready, "create_project", ""}},
      {"not JSON", "{method: initialize}", shell::Reach::Page, {Call::Malformed, "", MALFORMED}},
      {"not an object", R"(["initialize"])", shell::Reach::Page, {Call::Malformed, "", MALFORMED}},
      {"no method", R"({"args":[]})", shell::Reach::Page, {Call::Malformed, "", MALFORMED}},
      {"a method that is no text", R"({"method":5,"args":[]})", shell::Reach::Page, {Call::Malformed, "", MALFORMED}},
      {"an empty method", R"({"method":"","args":[]})", shell::Reach::Page, {Call::Malformed, "", MALFORMED}},
      {"arguments not a list",
       R"({"method":"initialize","args":{}})",
       shell::Reach::Page,
       {Call::Malformed, "initialize", MALFORMED}},
      {"an unknown method with arguments not a list",
       R"({"method":"nope","args":{}})",
       shell::Reach::Page,
       {Call::Malformed, "nope", MALFORMED}},
      {"an unknown method",
       R"({"method":"nope","args":[]})",
       shell::Reach::Page,
       {Call::UnknownMethod, "nope", "未知的方法：nope"}},
      {"an unknown method without arguments",
       R"({"method":"nope"})",
       shell::Reach::Page,
       {Call::UnknownMethod, "nope", "未知的方法：nope"}},
      {"a known method without arguments",
       R"({"method":"initialize"})",
       shell::Reach::Page,
       {Call::Malformed, "initialize", MALFORMED}},
      {"a driver-only method from the page",
       R"({"method":"get_projects","args":[]})",
       shell::Reach::Page,
       {Call::UnknownMethod, "get_projects", "未知的方法：get_projects"}},
      {"a driver-only method from the driver",
       R"({"method":"get_projects","args":[]})",
       shell::Reach::Driver,
       {Call::Ready, "get_projects", ""}},
      {"too deep",
       R"({"method":"create_project","args":)" + nested(MAX_JSON_DEPTH) + "}",
       shell::Reach::Page,
       {Call::TooLarge, "", TOO_LARGE}},
      {"far too deep",
       R"({"method":"create_project","args":)" + nested(200000) + "}",
       shell::Reach::Page,
       {Call::TooLarge, "", TOO_LARGE}},
      {"too large", huge, shell::Reach::Page, {Call::TooLarge, "", TOO_LARGE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call = shell::read_page_call(c.text, c.reach);
    expect_call(call, c.expected);
    if (call.status == Call::Ready) {
      // Callers may rely on this: a call that is Ready carries a list of arguments, even if it is
      // empty.
      EXPECT_TRUE(call.args.is_array());
    }
  }
  // An extra key such as "dialog" does not make the call malformed. It stays readable in message
  // and does not get into args.
  Call ready = shell::read_page_call(R"({"method":"create_project","args":["P",{"k":1}],"dialog":null})");
  EXPECT_EQ(ready.args, Json::parse(R"(["P",{"k":1}])"));
  EXPECT_TRUE(ready.message.contains("dialog")) << "serve reads its own keys from the message";
}

TEST(CallReader, ReadsTheDriversBatchLines) {
  struct Case {
    const char* name;
    std::string text;
    Expected expected;
  };
  // A name alone is a complete call here, unlike the page's message without "args". This reader
  // takes no reach, and the driver-only get_projects is accepted.
  const Case cases[] = {
      {"a call", R"(["create_project", "P"])", {Call::Ready, "create_project", ""}},
      {"a call without arguments", R"(["initialize"])", {Call::Ready, "initialize", ""}},
      {"a driver-only method", R"(["get_projects"])", {Call::Ready, "get_projects", ""}},
      {"not a list", R"({"method":"initialize","args":[]})", {Call::Malformed, "", MALFORMED}},
      {"an empty list", "[]", {Call::Malformed, "", MALFORMED}},
      {"a name that is no text", "[1]", {Call::Malformed, "", MALFORMED}},
      {"an empty name", R"([""])", {Call::Malformed, "", MALFORMED}},
      {"an unknown method", R"(["nope", 1])", {Call::UnknownMethod, "nope", "未知的方法：nope"}},
      {"too deep", "[\"create_project\", " + nested(MAX_JSON_DEPTH) + "]", {Call::TooLarge, "", TOO_LARGE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_call(shell::read_batch_call(c.text), c.expected);
  }
  // The name is split off and the rest becomes the arguments, with inner lists kept as they are.
  EXPECT_EQ(shell::read_batch_call(R"(["create_project", "P", [1]])").args, Json::parse(R"(["P", [1]])"));
}

TEST(CallReader, ReadsTheDriversWords) {
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::string> arguments;
    Expected expected;
    // Zero-based position of the argument that did not parse: in the row with "not json" as the
    // second word it is 1. It stays unset for the other refusals, including an argument that is
    // too deep.
    std::optional<size_t> bad_argument;
  };
  // Each word is parsed by itself, with no array around it, so the depth row needs MAX_JSON_DEPTH
  // + 1 levels where the batch row needs one fewer. The name is known from the start, so that
  // refusal keeps it.
  const Case cases[] = {
      {"a call", "create_project", {"\"P\""}, {Call::Ready, "create_project", ""}, std::nullopt},
      {"a driver-only method", "get_projects", {}, {Call::Ready, "get_projects", ""}, std::nullopt},
      {"an argument that is not JSON",
       "create_project",
       {"\"P\"", "not json"},
       {Call::Malformed, "create_project", MALFORMED},
       1},
      {"an argument too deep",
       "create_project",
       {nested(MAX_JSON_DEPTH + 1)},
       {Call::TooLarge, "create_project", TOO_LARGE},
       std::nullopt},
      {"an empty name", "", {}, {Call::Malformed, "", MALFORMED}, std::nullopt},
      {"an unknown method", "nope", {"1"}, {Call::UnknownMethod, "nope", "未知的方法：nope"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call = shell::read_word_call(c.method, c.arguments);
    expect_call(call, c.expected);
    EXPECT_EQ(call.bad_argument, c.bad_argument);
  }
}

}  // namespace
