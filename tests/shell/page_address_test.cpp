// The desktop page's own scheme: only the page itself may call the bridge, and a request of
// the scheme reaches only files inside the built page folder.
#include "shell/page_address.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace mirandel::shell {
namespace {

namespace fs = std::filesystem;

// Four functions are pinned here by lists of inputs and expected answers. is_page_address and
// is_page_blob judge a URI by its text alone, page_file_for turns a request of the scheme into a
// file on disk or an empty optional, and page_content_type picks a type from a file name. Only the
// file lookup needs real files, so only its test builds a folder. Each failing table row prints
// its URI.
TEST(PageAddress, OnlyThePageItselfMayCallTheBridge) {
  struct Case {
    const char* uri;
    bool accepted;
  };
  const Case cases[] = {
      {"mirandel://app/index.html", true},
      {"mirandel://app/index.html#/search", true},
      {"mirandel://app/index.html?x=1", false},
      {"mirandel://app/other.html", false},
      {"mirandel://app/", false},
      {"mirandel://evil/index.html", false},
      {"MIRANDEL://app/index.html", false},
      {"file:///tmp/web/index.html", false},
      {"file://localhost/opt/mirandel/web/index.html", false},
      {"http://127.0.0.1:8080/index.html", false},
      {"https://app/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_address(c.uri), c.accepted) << c.uri;
}

TEST(PageAddress, OnlyFilesThePageMadeAreSavedAsDownloads) {
  struct Case {
    const char* uri;
    bool saved;
  };
  // The host has to end exactly at the slash: "app.evil" and "app@evil" both begin with "app" and
  // are still refused. An empty id and an id with a fragment are refused too.
  const Case cases[] = {
      {"blob:mirandel://app/4b1c3a5e-8f0e-4c1a-9d55-1f2e3d4c5b6a", true},
      {"blob:mirandel://app/", false},
      {"blob:mirandel://app.evil/4b1c", false},
      {"blob:mirandel://app@evil/4b1c", false},
      {"blob:mirandel://evil/4b1c", false},
      {"blob:http://127.0.0.1:8080/4b1c", false},
      {"blob:null/4b1c", false},
      {"blob:mirandel://app/4b1c#x", false},
      {"mirandel://app/index.html", false},
      {"https://example.org/paper.pdf", false},
      {"data:text/plain,hello", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_blob(c.uri), c.saved) << c.uri;
}

TEST(PageAddress, SchemeRequestsReachOnlyFilesInsideThePageFolder) {
  testing::TempDir temp;
  fs::path web = temp.path() / "web";
  testing::write_text(web / "index.html", "<!doctype html>");
  testing::write_text(web / "assets" / "index-1.js", "export {}");
  testing::write_text(web / "assets" / "名 字.css", "body{}");
  testing::write_text(temp.path() / "secret.txt", "secret");
  // The link lies inside web/ while its target lies outside, so a check of the path's text alone
  // would accept it; the row for link.txt needs the link resolved first.
  fs::create_symlink(temp.path() / "secret.txt", web / "assets" / "link.txt");

  struct Case {
    const char* uri;
    const char* file;  // relative to web/; null: refused
  };
  // The limits must hold after percent-decoding: "assets%2F..%2F..%2Fsecret.txt" becomes
  // "assets/../../secret.txt", which names the secret.txt written above, so a refusal can't come
  // from a missing file.
  const Case cases[] = {
      {"mirandel://app/index.html", "index.html"},
      {"mirandel://app/", "index.html"},
      {"mirandel://app/index.html#token", "index.html"},
      {"mirandel://app/assets/index-1.js?v=2", "assets/index-1.js"},
      {"mirandel://app/./assets//index-1.js", "assets/index-1.js"},
      {"mirandel://app/assets/%E5%90%8D%20%E5%AD%97.css", "assets/名 字.css"},
      {"mirandel://app/../secret.txt", nullptr},
      {"mirandel://app/assets/../../secret.txt", nullptr},
      {"mirandel://app/%2e%2e/secret.txt", nullptr},
      {"mirandel://app/assets%2F..%2F..%2Fsecret.txt", nullptr},
      {"mirandel://app/..%5Csecret.txt", nullptr},
      {"mirandel://app/index.html%00.js", nullptr},
      {"mirandel://app/%zz", nullptr},
      {"mirandel://app/assets/link.txt", nullptr},
      {"mirandel://app/assets", nullptr},
      {"mirandel://app/missing.js", nullptr},
      {"mirandel://other/index.html", nullptr},
      {"file:///etc/passwd", nullptr},
  };
  for (const Case& c : cases) {
    auto file = page_file_for(web, c.uri);
    if (c.file) {
      ASSERT_TRUE(file.has_value()) << c.uri;
      // canonical() also resolves links in the temporary folder's own path, so the answer has to
      // be fully resolved to match. u8path reads the table's name as UTF-8.
      EXPECT_EQ(*file, fs::canonical(web / fs::u8path(c.file))) << c.uri;
    } else {
      EXPECT_FALSE(file.has_value()) << c.uri << " gave " << (file ? file->string() : "");
    }
  }
}

// Browsers run a module script only when it arrives with a JavaScript type, so the .js row matters
// most; an extension that isn't known falls back to plain bytes.
TEST(PageAddress, ModulesAndStylesGoOutWithTheirTypes) {
  EXPECT_EQ(page_content_type("a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(page_content_type("assets/index-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(page_content_type("assets/index-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(page_content_type("x.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace mirandel::shell
