// Our JSON writer must give exactly nlohmann's bytes: stored documents are compared, diffed and
// read back by other versions, so any difference in spacing or escaping is a change of format.
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"

using namespace mirandel;

namespace {

std::string nlohmann_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string nlohmann_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string every_control_character() {
  std::string text;
  for (int c = 0; c < 0x20; ++c) text.push_back(static_cast<char>(c));
  return text;
}

struct Case {
  const char* name;
  Json value;
};

std::vector<Case> tricky_values() {
  const std::string invalid[] = {
      "\x80",                                         // lone continuation byte
      "ab\xC3",                                       // two-byte sequence cut at the end
      "\xE4\xB8x\"y",                                 // three-byte sequence cut before an escape
      "\xC0\xAF",                                     // overlong slash
      "\xE0\x80\xAF",                                 // overlong three-byte form
      "\xED\xA0\x80",                                 // surrogate
      "\xF4\x90\x80\x80",                             // above U+10FFFF
      "\xF5\x80\x80\x80 \xFF\xFE",                    // bytes that never start a sequence
      "\xF0\x9F\x98",                                 // emoji missing its last byte
      "ok \xE4\xB8\xAD \xE4\xB8 \xE4\xB8\xAD\n\x01",  // valid, invalid, valid, then escapes
  };
  std::vector<Case> cases = {
      {"null", nullptr},
      {"booleans", Json::array({true, false})},
      {"control characters", every_control_character()},
      {"quotes and backslashes", "say \"hi\" \\ \\\" /path\\to\\"},
      {"delete and slash kept", std::string("\x7F/\x7F")},
      {"CJK", "这是一段学习笔记的正文，记录课堂上的要点。"},
      {"emoji and astral plane", "😀 𝄞 \xF4\x8F\xBF\xBF"},
      {"boundary code points", "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80"},
      {"empty string", ""},
      {"empty containers", Json::array({Json::object(), Json::array(), Json::array({Json::object()})})},
      {"empty object alone", Json::object()},
      {"empty array alone", Json::array()},
      {"nested", Json::parse(R"({"a": {"b": [1, [2, [3, {}]], {"c": []}]}, "d": [[[]]], "e": {"f": {"g": null}}})")},
      {"key order kept", Json::parse(R"({"z": 1, "a": 2, "m": {"y": 3, "b": 4}})")},
      {"escaped keys", Json::object({{"a\"b\n", 1}, {"键\t", Json::object({{"\x1f", "\x1f"}})}})},
      {"integers", Json::array({0, 1, -1, 42, -1234567890123LL, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()})},
      {"unsigned", Json::array({0U, std::numeric_limits<std::uint64_t>::max(), 1ULL << 63})},
      {"doubles", Json::array({0.1, 1e300, -0.0, 3.0, 0.0, -2.5e-308, 1.0 / 3, 123456789.0, 1e21, 5e-324,
                               std::numeric_limits<double>::max()})},
      {"non-finite doubles", Json::array({std::nan(""), INFINITY, -INFINITY})},
      {"foreign binary", Json::array({Json::binary({1, 2, 255}), Json::object({{"b", Json::binary({}, 7)}})})},
  };
  Json invalid_strings = Json::array();
  Json invalid_keys = Json::object();
  for (const std::string& text : invalid) {
    cases.push_back({"invalid UTF-8", text});
    invalid_strings.push_back(text);
    invalid_keys[text] = text;
  }
  cases.push_back({"invalid UTF-8 in an array", invalid_strings});
  cases.push_back({"invalid UTF-8 in keys", invalid_keys});
  return cases;
}

}  // namespace

TEST(JsonWriter, WritesTrickyValuesExactlyAsNlohmann) {
  for (const Case& c : tricky_values()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump_compact(c.value), nlohmann_compact(c.value));
    EXPECT_EQ(dump_pretty(c.value), nlohmann_pretty(c.value));
    // Appending keeps what the caller wrote before, even when a string falls back to nlohmann.
    std::string out = "prefix";
    write_compact(out, c.value);
    EXPECT_EQ(out, "prefix" + nlohmann_compact(c.value));
    // A value written at a depth reads as it would inside that many arrays.
    out = "[\n  [\n    ";
    write_pretty(out, c.value, 2);
    out += "\n  ]\n]";
    EXPECT_EQ(out, nlohmann_pretty(Json::array({Json::array({c.value})})));
    if (c.value.is_string()) {
      out = "x";
      write_json_string(out, c.value.get_ref<const std::string&>());
      EXPECT_EQ(out, "x" + nlohmann_compact(c.value));
    }
  }
}

namespace {

// Documents of every shape, with strings drawn from pieces that each exercise one rule.
class RandomDocuments {
 public:
  explicit RandomDocuments(std::uint32_t seed) : random_(seed) {}

  // A container at the top, so every document has structure to indent.
  Json document() {
    Json top = pick(2) == 0 ? Json::array() : Json::object();
    for (int i = 1 + pick(8); i > 0; --i) {
      if (top.is_array()) {
        top.push_back(value(1));
      } else {
        top[text()] = value(1);
      }
    }
    return top;
  }

  Json value(int depth) {
    const int kind = pick(depth >= 5 ? 7 : 10);
    switch (kind) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return static_cast<std::int64_t>(random_()) - (std::int64_t{1} << 31);
      case 3:
        return static_cast<std::uint64_t>(random_()) << pick(33);
      case 4: {
        double number;
        std::uint64_t bits = (static_cast<std::uint64_t>(random_()) << 32) | random_();
        std::memcpy(&number, &bits, sizeof number);
        return pick(2) == 0 ? number : static_cast<double>(random_()) / 1000;
      }
      case 5:
      case 6:
        return text();
      case 7:
      case 8: {
        Json array = Json::array();
        for (int i = pick(5); i > 0; --i) array.push_back(value(depth + 1));
        return array;
      }
      default: {
        Json object = Json::object();
        for (int i = pick(5); i > 0; --i) object[text()] = value(depth + 1);
        return object;
      }
    }
  }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  std::string text() {
    static const char* const PIECES[] = {
        "a",    "笔记", "😀",        "\"",           "\\",       "\n",   "\x01",         "\x1f", "\x7f",
        " ",    "/",    "\xC3\xA9", "\xEF\xBF\xBD", "\xE4\xB8", "\x80", "\xED\xA0\x80", "\xC0", "\xF0\x9F\x98",
        "\xFF", "tail"};
    // Most strings are valid so the fast path is compared as often as the fallback.
    const int count = static_cast<int>(std::size(PIECES));
    const int valid_pieces = 13;
    const bool allow_invalid = pick(4) == 0;
    std::string out;
    for (int i = pick(6); i > 0; --i) out += PIECES[pick(allow_invalid ? count : valid_pieces)];
    return out;
  }

  std::mt19937 random_;
};

}  // namespace

TEST(JsonWriter, MatchesNlohmannOnRandomDocuments) {
  RandomDocuments documents(20250301);
  for (int i = 0; i < 3000; ++i) {
    const Json document = documents.document();
    ASSERT_EQ(dump_compact(document), nlohmann_compact(document)) << "document " << i;
    ASSERT_EQ(dump_pretty(document), nlohmann_pretty(document)) << "document " << i;
  }
}

TEST(RawJson, IsSplicedVerbatimWhenCompactAndParsedWhenPretty) {
  const Json list = Json::parse(R"([{"id": "a", "标题": "笔记\n一"}, 1.5, null, {"empty": {}}])");
  const std::string list_text = dump_compact(list);
  const Json answer = {{"ok", true}, {"items", raw_json(list_text)}, {"nested", Json::array({raw_json("{}")})}};
  const Json materialised = {{"ok", true}, {"items", list}, {"nested", Json::array({Json::object()})}};

  EXPECT_EQ(dump_compact(answer), R"({"ok":true,"items":)" + list_text + R"(,"nested":[{}]})");
  EXPECT_EQ(dump_pretty(answer), nlohmann_pretty(materialised));
  EXPECT_EQ(dump_compact(raw_json(list_text)), list_text);
  EXPECT_EQ(dump_pretty(raw_json(list_text)), nlohmann_pretty(list));

  Json restored = answer;
  materialise_raw_json(restored);
  EXPECT_EQ(restored, materialised);
  EXPECT_FALSE(is_raw_json(restored["items"]));

  Json top = raw_json(list_text);
  materialise_raw_json(top);
  EXPECT_EQ(top, list);
}

TEST(RawJson, OnlyOurPiecesCountAsRaw) {
  EXPECT_TRUE(is_raw_json(raw_json("[]")));
  EXPECT_FALSE(is_raw_json(Json::binary({'[', ']'})));
  EXPECT_FALSE(is_raw_json(Json::binary({'[', ']'}, 3)));
  EXPECT_FALSE(is_raw_json(Json("[]")));
  // A foreign binary value is left alone and written as nlohmann writes it.
  Json foreign = Json::array({Json::binary({'[', ']'}, 3)});
  const Json before = foreign;
  materialise_raw_json(foreign);
  EXPECT_EQ(foreign, before);
  EXPECT_EQ(dump_compact(foreign), nlohmann_compact(foreign));
}

namespace {

// What printing the parsed text gives, or nothing for text that does not parse.
std::optional<std::string> printed_from_parse(const std::string& text, int depth) {
  std::optional<Json> value = parse_json_bounded(text);
  if (!value) return std::nullopt;
  std::string out = "before";
  write_pretty(out, *value, depth);
  return out;
}

}  // namespace

TEST(PrettyFromText, CopiesOurOwnTextExactlyAsParsingAndPrintingWould) {
  RandomDocuments documents(20250302);
  int copied = 0;
  for (int i = 0; i < 3000; ++i) {
    const Json document = documents.document();
    for (const std::string& text : {dump_pretty(document), dump_compact(document)}) {
      for (int depth : {0, 2}) {
        std::optional<std::string> expected = printed_from_parse(text, depth);
        ASSERT_TRUE(expected) << "document " << i;
        std::string out = "before";
        const bool checked = check_json_text(text);
        ASSERT_EQ(checked, write_pretty_from_text(out, text, depth)) << "document " << i;
        if (checked) {
          ++copied;
          ASSERT_EQ(out, *expected) << "document " << i;
        } else {
          ASSERT_EQ(out, "before") << "document " << i;
        }
      }
    }
  }
  // Fractions are refused, so not every document is copied; most must be.
  EXPECT_GT(copied, 3000);

  // Text our writer makes from values without fractions always takes the copy.
  const Json plain = Json::parse(
      R"({"status": "ok", "n": -12, "big": 123456789012345678, "t": true, "f": false, "z": null,
          "sections": [{"location": "第 1 页", "text": "进程\n\"调度\"\\ \u0001 \u001f 😀"}], "e": {}, "a": [[]]})");
  for (const std::string& text :
       {dump_pretty(plain), dump_compact(plain), std::string(" \r\n\t") + dump_pretty(plain)}) {
    std::string out;
    std::vector<TextMember> members;
    ASSERT_TRUE(write_pretty_from_text(out, text, 2, &members)) << text;
    EXPECT_EQ(out, printed_from_parse(text, 2)->substr(6));
    ASSERT_EQ(members.size(), 9U);
    EXPECT_EQ(members[6].key, "sections");
    EXPECT_EQ(members[6].type, Json::value_t::array);
    EXPECT_FALSE(members[6].empty);
    EXPECT_EQ(members[7].type, Json::value_t::object);
    EXPECT_TRUE(members[7].empty);
    EXPECT_EQ(members[1].type, Json::value_t::number_integer);
    EXPECT_EQ(members[1].text, "-12");
    EXPECT_EQ(members[8].text.front(), '[');
    EXPECT_EQ(members[8].text.back(), ']');
    EXPECT_EQ(parse_json_bounded(members[6].text), plain["sections"]);
  }
}

TEST(PrettyFromText, RefusesTextItWouldNotCopyExactly) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  for (int i = 0; i < 300; ++i) deep += "]";
  const std::string refused[] = {
      "",
      "{",
      R"({"a": 1} x)",
      R"({"a": 1,})",
      R"([1 2])",
      R"({"a" 1})",
      R"({"a": 1, "a": 2})",  // a repeated key parses to one member
      R"(["a\/b"])",          // escaped slash is printed bare
      R"(["\u00e9"])",        // escaped letters are printed as they are
      R"(["\u000a"])",        // a control character with a short escape
      R"(["\u001F"])",        // uppercase hex
      "[\"a\x01\"]",          // raw control character
      "[\"\xC3\"]",           // invalid UTF-8
      "[\"\xED\xA0\x80\"]",   // surrogate
      "[\xE4\xB8\xAD]",       // text outside a string
      "[1.5]",                // fractions are printed by the library
      "[1e3]",
      "[-0]",
      "[01]",
      "[-]",
      "[1234567890123456789]",  // may not stay an integer
      "[tru]",
      deep,  // deeper than the limit
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    std::string out = "before";
    std::vector<TextMember> members;
    EXPECT_FALSE(write_pretty_from_text(out, text, 0, &members));
    EXPECT_FALSE(check_json_text(text, &members));
    EXPECT_EQ(out, "before");
    EXPECT_TRUE(members.empty());
  }
  std::string out;
  EXPECT_TRUE(write_pretty_from_text(out, "[[[]]]", 0, nullptr, 3));
  out.clear();
  EXPECT_FALSE(write_pretty_from_text(out, "[[[[]]]]", 0, nullptr, 3));
}
