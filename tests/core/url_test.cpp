// URL splitting, encoding and IP literal classification.
#include "core/url.h"

#include <gtest/gtest.h>

#include <utility>

using namespace mirandel;

TEST(UrlParse, SplitsTheParts) {
  // Scheme and host come back in lower case, query and fragment lose the ? and # that introduce
  // them, and the port stays a string.
  auto p = url::parse("HTTPS://User:Pw@Example.COM:8443/a/b?q=1#frag");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_TRUE(p->has_userinfo);
  EXPECT_EQ(p->host, "example.com");
  EXPECT_EQ(p->port, "8443");
  EXPECT_EQ(p->path, "/a/b");
  EXPECT_EQ(p->query, "q=1");
  EXPECT_EQ(p->fragment, "frag");
  auto v6 = url::parse("http://[::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  // Backslashes before the path and percent-encoded hosts are read as another host by browsers.
  for (const char* bad :
       {"", "no-scheme", "http://[::1/", "http://host:99999/", "http://host:12x/", "1http://x",
        "https://evil.example\\@doi.org/x", "https://doi.org\\@evil.example/x", "https:\\\\evil.example/",
        "https:/\\evil.example/", "https:\\/evil.example/", "https://%6c%6fcalhost/", "http://ho\x7fst/"}) {
    // Among the plainer refusals, 99999 is above the highest port, 65535, 12x is not a number, and
    // a scheme cannot begin with a digit.
    EXPECT_FALSE(url::parse(bad)) << bad;
  }
}

// parse accepts user-info and reports it in has_userinfo; parse_link turns the same form down, so
// its callers get no link at all.
TEST(UrlParseLink, RefusesWhatABrowserCouldReadAsAnotherHost) {
  const char* refused[] = {
      "https://user@doi.org/x",  // user-info
      "https://doi.org:pw@evil.example/x",
      "https://doi.org/a b",  // blanks and control characters anywhere
      "https://doi.org/a\tb",
      "https://do\ni.org/x",
      "https://doi.org/x\x01",
      "https://doi.org/x\\y",  // a backslash even in the path
      "https:doi.org/x",       // no authority
      "mailto:someone@example.org",
  };
  for (const char* value : refused) EXPECT_FALSE(url::parse_link(value)) << value;
  auto link = url::parse_link("https://Doi.org:443/10.1/x?y#z");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host, "doi.org");
}

TEST(UrlHosts, LocalNamesAndPublicHosts) {
  struct Case {
    const char* host;
    bool local_name;
    bool public_host;
  };
  const Case cases[] = {
      {"example.org", false, true},
      {"8.8.8.8", false, true},
      {"2606:4700::1111", false, true},
      {"localhost", true, false},
      {"LocalHost.", true, false},
      {"localhost..", true, false},
      {"db.localhost", true, false},
      {"localhost.localdomain", true, false},
      {"printer.local", true, false},
      {"broadcasthost", true, false},
      {"notlocalhost.org", false, true},
      {"127.0.0.1", false, false},
      {"127.1", false, false},
      {"2130706433", false, false},
      {"::1", false, false},
      {"", false, false},
      {".", false, false},
      {"\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94",
       false, false},  // full-width "localhost"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::is_local_name(c.host), c.local_name) << c.host;
    EXPECT_EQ(url::is_public_host(c.host), c.public_host) << c.host;
  }
}

TEST(UrlEncode, PercentAndFormEncoding) {
  // The second argument names characters left as they are, here the slash; blank and semicolon
  // become %20 and %3B.
  EXPECT_EQ(url::percent_encode("10.1000/a b;c", "/"), "10.1000/a%20b%3Bc");
  EXPECT_EQ(url::percent_decode("10.1000%2Fabc%3A%zz"), "10.1000/abc:%zz");
  // Form encoding writes a blank as +, unlike percent_encode, and escapes & and = inside a value
  // so that they cannot pass for separators.
  EXPECT_EQ(url::form_encode({{"query", "deep learning"}, {"rows", "10"}, {"x", "a&b=c"}}),
            "query=deep+learning&rows=10&x=a%26b%3Dc");
}

TEST(UrlEncode, HexDigitsInEitherCaseAndNothingAroundThem) {
  // Six of the refused characters sit directly beside the digit ranges: / and : around 0 to 9, @
  // and G around A to F, the backquote and g around a to f. \xC3 is negative where char is signed.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                        {'F', 15}, {'/', -1}, {':', -1}, {'@', -1}, {'G', -1},
                                        {'`', -1}, {'g', -1}, {' ', -1}, {'%', -1}, {'\xC3', -1}};
  for (const auto& [digit, value] : cases) EXPECT_EQ(url::hex_value(digit), value) << digit;
  // A percent-encoded triple decodes alike in either case; a short or malformed one stays.
  EXPECT_EQ(url::percent_decode("%2f%2F%e4%B8%AD"), "//中");
  EXPECT_EQ(url::percent_decode("a%2"), "a%2");
}

TEST(IpLiterals, ClassifiesPublicAndNonPublicAddresses) {
  struct Case {
    const char* host;
    bool non_public;
  };
  const Case cases[] = {
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      {"2606:4700::1111", false},
      {"127.0.0.1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"192.168.1.5", true},
      {"169.254.1.1", true},
      {"0.0.0.0", true},
      {"100.64.0.1", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"198.18.0.1", true},
      {"192.0.2.1", true},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"fc00::1", true},
      {"::ffff:127.0.0.1", true},
      {"2001:db8::1", true},
  };
  for (const auto& c : cases) {
    auto address = url::parse_ip_literal(c.host);
    ASSERT_TRUE(address) << c.host;
    EXPECT_EQ(url::is_non_public(*address), c.non_public) << c.host;
  }
  // The strict reader wants exactly four decimal parts up to 255; 01 is refused, while the loose
  // reader below takes a leading zero as octal.
  for (const char* not_literal : {"example.com", "01.2.3.4", "1.2.3", "1.2.3.4.5", "256.1.1.1", ":::1"}) {
    EXPECT_FALSE(url::parse_ip_literal(not_literal)) << not_literal;
  }
}

TEST(IpLiterals, LooseIpv4FormsThatBrowsersAccept) {
  struct Case {
    const char* host;
    const char* dotted;
  };
  // The last part fills all bytes the earlier ones leave: in 10.0.258 it covers two, and 258 = 1 *
  // 256 + 2 gives 10.0.1.2. 0x7f is hexadecimal and 0177 octal, both 127.
  const Case cases[] = {{"127.1", "127.0.0.1"},
                        {"2130706433", "127.0.0.1"},
                        {"0x7f.0.0.1", "127.0.0.1"},
                        {"0177.0.0.1", "127.0.0.1"},
                        {"10.0.258", "10.0.1.2"}};
  for (const auto& c : cases) {
    auto address = url::parse_ipv4_loose(c.host);
    ASSERT_TRUE(address) << c.host;
    auto expected = url::parse_ip_literal(c.dotted);
    EXPECT_EQ(address->bytes, expected->bytes) << c.host;
  }
  for (const char* not_v4 : {"example.com", "1.2.3.4.5", "1.2.3.256", "4294967296", "1..2"}) {
    EXPECT_FALSE(url::parse_ipv4_loose(not_v4)) << not_v4;
  }
}

TEST(SafeBrowserUrl, AllowsOnlyPublicWebAddresses) {
  struct Case {
    const char* url;
    bool safe;
  };
  // Surrounding blanks are tolerated. User-info is refused even with a public host, and short
  // numeric forms such as 127.1 are judged by the address they stand for.
  const Case cases[] = {
      {"https://www.example.com/path?q=1", true},
      {"HTTP://EXAMPLE.COM", true},
      {"  https://example.org  ", true},
      {"http://93.184.216.34/", true},
      {"https://[2606:4700::1111]/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://", false},
      {"https://user:pw@example.com/", false},
      {"https://user@example.com/", false},
      {"http://localhost:8000/", false},
      {"http://LOCALHOST./", false},
      {"http://broadcasthost/", false},
      {"http://localhost.localdomain/", false},
      {"http://printer.local/", false},
      {"http://192.168.1.5/", false},
      {"http://127.0.0.1/", false},
      {"http://169.254.1.1/", false},
      {"http://[::1]/", false},
      {"http://10.0.0.1:8080/", false},
      {"http://127.1/", false},
      {"http://2130706433/", false},
      {"ftp://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url::is_safe_browser_url(c.url), c.safe) << c.url;
}

TEST(TestOrigins, OnlyListedLoopbackOriginsPassThePublicChecks) {
  url::allow_test_origins(
      " http://127.0.0.1:8123 ,http://localhost:8124,https://127.0.0.1:8125,http://10.0.0.1:8126,"
      "http://127.0.0.1:8127/path,http://127.0.0.1");
  struct Case {
    const char* url;
    bool safe;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123/paper.pdf", true},
      {"http://127.0.0.1:8123", true},
      {"http://127.0.0.1:8124/", false},  // listed only under another name
      {"http://localhost:8124/", false},
      {"https://127.0.0.1:8125/", false},
      {"http://10.0.0.1:8126/", false},
      {"http://127.0.0.1:8127/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:9999/", false},
      {"http://user@127.0.0.1:8123/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url::is_safe_browser_url(c.url), c.safe) << c.url;
  EXPECT_TRUE(url::is_test_endpoint(*url::parse_ip_literal("127.0.0.1"), 8123));
  EXPECT_FALSE(url::is_test_endpoint(*url::parse_ip_literal("127.0.0.2"), 8123));
  EXPECT_FALSE(url::is_test_endpoint(*url::parse_ip_literal("::1"), 8123));
  url::allow_test_origins("");
  EXPECT_FALSE(url::is_safe_browser_url("http://127.0.0.1:8123/"));
  EXPECT_FALSE(url::is_test_endpoint(*url::parse_ip_literal("127.0.0.1"), 8123));
}
