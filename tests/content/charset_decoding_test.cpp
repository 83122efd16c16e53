// Which character set a web page is read in, and decoding with replacement of bad bytes.
#include "content/charset_decoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace mirandel::content;

namespace {

// "中文" in GBK (and GB18030).
constexpr const char* ZHONGWEN_GBK = "\xD6\xD0\xCE\xC4";

TEST(PageCharset, ComesFromHeaderThenBomThenMetaThenTheTypeDefault) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string charset;
    std::string text;
  };
  const std::string gbk_meta_page =
      std::string("<html><head><meta charset=\"gbk\"><title>") + ZHONGWEN_GBK + "</title>";
  const Case cases[] = {
      {"UTF-8 byte-order mark, dropped from the text", "text/html", "\xEF\xBB\xBF<p>中文</p>", "UTF-8", "<p>中文</p>"},
      {"UTF-16 byte-order mark", "text/html", std::string("\xFF\xFE<\0p\0>\0", 8), "UTF-16LE", "<p>"},
      {"GBK named in a meta charset", "text/html", gbk_meta_page, "GB18030",
       "<html><head><meta charset=\"gbk\"><title>中文</title>"},
      {"GB2312 named in a meta http-equiv", "text/html",
       std::string("<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=GB2312'>") + ZHONGWEN_GBK, "GB18030",
       "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=GB2312'>中文"},
      {"the header's charset wins over the meta", "text/html; Charset=\"UTF-8\"", "<meta charset=gbk>中文", "UTF-8",
       "<meta charset=gbk>中文"},
      {"nothing named: a text type is ISO-8859-1", "text/html", "caf\xE9", "ISO-8859-1", "café"},
      {"nothing named: another type is UTF-8", "application/xhtml+xml", "caf\xC3\xA9", "UTF-8", "café"},
      {"an unknown name in the header is passed over", "text/html; charset=no-such-set",
       std::string("<meta charset=gbk>") + ZHONGWEN_GBK, "GB18030", "<meta charset=gbk>中文"},
      {"an unknown name in the meta is passed over", "text/html", "<meta charset=\"klingon\">caf\xE9", "ISO-8859-1",
       "<meta charset=\"klingon\">café"},
      {"a meta past the first 1024 bytes is not read", "text/html",
       std::string(1100, ' ') + "<meta charset=utf-8>\xC3\xA9", "ISO-8859-1",
       std::string(1100, ' ') + "<meta charset=utf-8>Ã©"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_charset(c.content_type, c.body), c.charset) << c.name;
    EXPECT_EQ(decode_page(c.content_type, c.body), c.text) << c.name;
  }
}

TEST(PageCharset, ReplacesBytesThatDoNotDecode) {
  EXPECT_EQ(decode_page("text/html; charset=utf-8",
                        "a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A lone lead byte of a two-byte GBK character, then one cut short by the end.
  EXPECT_EQ(decode_page("text/html; charset=gbk", std::string("\x81 ok ") + ZHONGWEN_GBK + "\xD6"),
            "\xEF\xBF\xBD ok 中文\xEF\xBF\xBD");
}

TEST(CharsetDecoding, StrictDecodingRefusesWhatLossyDecodingReplaces) {
  EXPECT_EQ(to_utf8_strict(ZHONGWEN_GBK, "GB18030"), "中文");
  EXPECT_EQ(to_utf8_strict("\xD6", "GB18030"), std::nullopt);
  EXPECT_EQ(to_utf8_lossy("\xD6", "GB18030"), "\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy("x", "NO-SUCH-SET"), std::nullopt);
  // Enough text to make the output buffer grow more than once.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += ZHONGWEN_GBK;
  EXPECT_EQ(to_utf8_strict(many, "GB18030")->size(), 5000u * 6);
}

}  // namespace
