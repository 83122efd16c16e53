// URL splitting, encoding and IP literal classification.
#include "core/url.h"

#include <gtest/gtest.h>

using namespace mirandel;

TEST(UrlParse, SplitsTheParts) {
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
  for (const char* bad : {"", "no-scheme", "http://[::1/", "http://host:99999/", "http://host:12x/", "1http://x"}) {
    EXPECT_FALSE(url::parse(bad)) << bad;
  }
}

TEST(UrlEncode, PercentAndFormEncoding) {
  EXPECT_EQ(url::percent_encode("10.1000/a b;c", "/"), "10.1000/a%20b%3Bc");
  EXPECT_EQ(url::percent_decode("10.1000%2Fabc%3A%zz"), "10.1000/abc:%zz");
  EXPECT_EQ(url::form_encode({{"query", "deep learning"}, {"rows", "10"}, {"x", "a&b=c"}}),
            "query=deep+learning&rows=10&x=a%26b%3Dc");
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
  for (const char* not_literal : {"example.com", "01.2.3.4", "1.2.3", "1.2.3.4.5", "256.1.1.1", ":::1"}) {
    EXPECT_FALSE(url::parse_ip_literal(not_literal)) << not_literal;
  }
}

TEST(IpLiterals, LooseIpv4FormsThatBrowsersAccept) {
  struct Case {
    const char* host;
    const char* dotted;
  };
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
