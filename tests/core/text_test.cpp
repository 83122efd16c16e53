// Unicode helpers: every length, cut, trim and comparison works on code points.
#include "core/text.h"

#include <gtest/gtest.h>

using namespace mirandel;

TEST(TextLength, CountsCodePointsNotBytes) {
  EXPECT_EQ(text::length(""), 0u);
  EXPECT_EQ(text::length("abc"), 3u);
  // Twelve UTF-8 bytes, three for each character, count as 4.
  EXPECT_EQ(text::length("课程名称"), 4u);
  EXPECT_EQ(text::length("a😀b"), 3u);
}

TEST(TextCut, NeverSplitsACharacter) {
  EXPECT_EQ(text::cut("课程名称", 2), "课程");
  // The emoji takes four bytes but one place in the count, so it is kept whole.
  EXPECT_EQ(text::cut("a😀b", 2), "a😀");
  EXPECT_EQ(text::cut("abc", 10), "abc");
  EXPECT_EQ(text::cut("abc", 0), "");
}

TEST(TextTrim, RemovesEveryUnicodeWhiteSpace) {
  struct Case {
    // Trimming touches only the ends; collapsing also turns each inner run of blanks into one
    // ASCII space, so the first row keeps two blanks in trimmed and one in collapsed.
    std::string input, trimmed, collapsed;
  };
  const Case cases[] = {
      {"  a  b  ", "a  b", "a b"},
      {"\t\n a\r\n", "a", "a"},
      {"\u3000全角\u3000空格\u3000", "全角\u3000空格", "全角 空格"},
      {"\u00a0x\u2003y\u2029", "x\u2003y", "x y"},
      {"\u0085a\u001cb\u001f", "a\u001cb", "a b"},
      {"   ", "", ""},
      {"", "", ""},
      {"无空白", "无空白", "无空白"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.input), c.trimmed) << c.input;
    EXPECT_EQ(text::collapse(c.input), c.collapsed) << c.input;
  }
  EXPECT_EQ(text::trim_start("  a "), "a ");
  EXPECT_EQ(text::trim_end("  a \n"), "  a");
}

// U+200B is a format character in Unicode and lacks the White_Space property, despite its name.
TEST(TextTrim, ZeroWidthSpaceIsNotWhiteSpace) { EXPECT_EQ(text::trim("\u200bx"), "\u200bx"); }

TEST(TextCaseFold, UsesFullFolding) {
  // Full folding can change the length: one ß becomes ss, which a character-by-character lowercase
  // would miss.
  EXPECT_EQ(text::casefold("Straße"), "strasse");
  EXPECT_TRUE(text::equal_ignoring_case("STRASSE", "straße"));
  // The final ς and the inner σ fold to the same letter.
  EXPECT_TRUE(text::equal_ignoring_case("ΣΊΣΥΦΟΣ", "σίσυφος"));
  EXPECT_TRUE(text::equal_ignoring_case("Project", "PROJECT"));
  EXPECT_FALSE(text::equal_ignoring_case("项目", "项目一"));
}

TEST(TextUtf8, ReplacesInvalidBytes) {
  EXPECT_TRUE(text::is_valid_utf8("课程"));
  // The byte 0xFF occurs nowhere in UTF-8. The literal is split because a b right after \xff would
  // be read as another hex digit.
  EXPECT_FALSE(
      text::is_valid_utf8("a\xff"
                          "b"));
  EXPECT_EQ(text::to_valid_utf8("a\xff"
                                "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(text::to_valid_utf8("ok"), "ok");
}

TEST(TextCategory, NamesGeneralCategories) {
  EXPECT_EQ(text::category(U'A'), "Lu");
  EXPECT_EQ(text::category(U'7'), "Nd");
  EXPECT_EQ(text::category(U'中'), "Lo");
  EXPECT_EQ(text::category(U' '), "Zs");
  EXPECT_TRUE(text::is_word_char(U'中'));
  EXPECT_TRUE(text::is_word_char(U'_'));
  // A superscript two is a number but not a decimal digit (No, not Nd), and still counts.
  EXPECT_TRUE(text::is_word_char(U'²'));
  EXPECT_FALSE(text::is_word_char(U'-'));
  EXPECT_FALSE(text::is_word_char(U'，'));
}

TEST(TextCjk, TakesTheBasicBlockAndExtensionAOnly) {
  struct Case {
    char32_t cp;
    bool cjk;
  };
  const Case cases[] = {
      {U'\u4E00', true},       // first of the basic block
      {U'\u9FFF', true},       // last of the basic block
      {U'\u3400', true},       // first of extension A
      {U'\u4DBF', true},       // last of extension A
      {U'\u33FF', false},      // just before extension A
      {U'\u4DC0', false},      // hexagram symbols, between the two
      {U'\uA000', false},      // just after the basic block
      {U'\u3002', false},      // ideographic full stop
      {U'\uFF01', false},      // full-width exclamation mark
      {U'A', false},           // Latin
      {U'\U00020000', false},  // extension B is left out
  };
  // The cast makes a failure print the code point as a hexadecimal number.
  for (const Case& c : cases) EXPECT_EQ(text::is_cjk(c.cp), c.cjk) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(TextCjkPieces, OverlappingPairsThenTheWholeLongerRun) {
  struct Case {
    std::u32string run;
    // Order counts in the comparison. Four characters give three pairs and then the run; two give
    // just one piece, as pair and run coincide; fewer give none.
    std::vector<std::u32string_view> pieces;
  };
  const Case cases[] = {
      {U"光合作用", {U"光合", U"合作", U"作用", U"光合作用"}},
      {U"密钥", {U"密钥"}},  // the run is its only piece
      {U"光", {}},
      {U"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(text::cjk_pieces(c.run), c.pieces) << text::encode(c.run);
}
