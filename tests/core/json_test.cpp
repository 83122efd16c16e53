// Bounded JSON parsing: nesting beyond the limit is refused before a value that deep is
// built, at every position a deep part may hide in.
#include "core/json.h"

#include <gtest/gtest.h>

using namespace mirandel;

namespace {

// Repeats the brackets around the inner text: nested(2, '[', ']', "1") gives "[[1]]", so levels is
// the exact depth when inner holds no brackets.
std::string nested(int levels, char open, char close, const std::string& inner = "") {
  return std::string(levels, open) + inner + std::string(levels, close);
}

}  // namespace

TEST(BoundedJson, RefusesNestingBeyondTheLimitWhereverItHides) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Objects need their own builder, since each level takes a key as well as a brace. The 300
  // levels must stay above MAX_JSON_DEPTH, or this text would be accepted and the case would fail.
  const std::string deep_object = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "{\"a\":";
    text += "1" + std::string(300, '}');
    return text;
  }();
  const Case cases[] = {
      {"at the limit", nested(MAX_JSON_DEPTH, '[', ']'), true},
      {"one beyond", nested(MAX_JSON_DEPTH + 1, '[', ']'), false},
      {"far beyond", nested(200000, '[', ']'), false},
      {"unclosed and deep", std::string(200000, '['), false},
      {"objects", deep_object, false},
      {"deep part after a shallow one", "[1, {\"x\": " + nested(400, '[', ']') + "}]", false},
      {"ordinary document", R"({"a": [1, {"b": "c"}], "d": null})", true},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    // Excessive depth and broken syntax both come back as an empty optional, so a refusal does not
    // tell which of the two it was.
    EXPECT_EQ(parse_json_bounded(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(BoundedJson, KeepsKeyOrderAndValues) {
  // The keys are deliberately out of alphabetical order: a sorting object type would print "a"
  // first.
  auto value = parse_json_bounded(R"({"z": 1, "a": [true, "x"]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(dump_compact(*value), R"({"z":1,"a":[true,"x"]})");
}
