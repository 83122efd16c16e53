// The two link allow-lists: landing pages and open-access full texts.
#include "search/paper_urls.h"

#include <gtest/gtest.h>

namespace mirandel::search {
namespace {

// One row of a link table, with the verdict that the check must give.
struct UrlCase {
  const char* url;
  bool safe;
};

TEST(SafePaperUrl, AcceptsOnlyDoiResolverAndPortalArticles) {
  const PaperSiteHosts hosts{"doi.org", "dx.doi.org", PortalAddress("https://www.korvane.com")};
  const UrlCase cases[] = {
      {"https://doi.org/10.1000/xyz", true},
      {"HTTPS://DX.DOI.ORG/10.1000/xyz", true},
      {"https://doi.org/10.1002/(SICI)1097%3A4", true},
      {"http://doi.org/10.1000/xyz", false},  // plain HTTP
      {"https://doi.org/", false},            // nothing but a slash
      {"https://doi.org//", false},
      {"https://doi.org", false},
      {"https://www.korvane.com/articles/123", true},
      {"https://korvane.com/articles/123", true},
      {"https://www.korvane.com/explore?q=1", false},  // outside /articles/
      {"https://www.korvane.com/articles", false},
      {"https://www.korvane.com:8443/articles/1", false},  // another port is another site
      {"http://www.korvane.com/articles/1", false},
      {"https://arxiv.org/abs/1706.03762", false},  // a provider's own page
      {"https://evil.example/doi.org/10.1/x", false},
      {" https://doi.org/10.1000/xyz", false},  // not trimmed
      // Read as another host, or hiding one, by a browser.
      {"https://evil.example\\@doi.org/x", false},
      {"https://evil.example\\.doi.org/x", false},
      {"https://user@doi.org/10.1000/xyz", false},
      {"https://doi.org@evil.example/10.1000/xyz", false},
      {"https://%64oi.org/10.1000/xyz", false},
      {"https://doi.org/10.1000/x yz", false},
      {"https://doi.org/10.1000/x\tyz", false},
      {"https://doi.org/10.1000/xyz\n", false},
      {"https://doi.org/10.1000\\xyz", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_paper_url(c.url, hosts), c.safe) << c.url;
}

// The links the portal search fills in must open: a portal on a port (tests run one on
// loopback over plain HTTP) is matched with that port, as the search matches it.
TEST(SafePaperUrl, PortalArticlesFollowThePortalAddressWithItsPort) {
  // Only host and port are taken from the portal address: its "/base" is not asked for in the
  // article path, and the link may be HTTP or HTTPS when the portal itself is on HTTP. Without a
  // port, or on 8444, the link is refused.
  const PaperSiteHosts hosts{"doi.org", "dx.doi.org", PortalAddress("http://127.0.0.1:8443/base")};
  const UrlCase cases[] = {
      {"http://127.0.0.1:8443/articles/7", true}, {"https://127.0.0.1:8443/articles/7", true},
      {"http://127.0.0.1/articles/7", false},     {"http://127.0.0.1:8444/articles/7", false},
      {"http://127.0.0.1:8443/explore", false},   {"https://doi.org/10.1000/xyz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_paper_url(c.url, hosts), c.safe) << c.url;
  // An empty address must match no host at all, rather than let every article link through.
  const PaperSiteHosts unset{"doi.org", "dx.doi.org", PortalAddress("")};
  EXPECT_FALSE(is_safe_paper_url("https://www.korvane.com/articles/1", unset));
}

TEST(PortalAddress, TellsWhyItCannotBeUsed) {
  struct Case {
    const char* value;
    const char* explore;  // empty: not usable
    const char* problem;
  };
  const Case cases[] = {
      {"", "", PORTAL_NOT_CONFIGURED},
      {"   ", "", PORTAL_NOT_CONFIGURED},
      {"https://www.korvane.com/", "https://www.korvane.com/explore", ""},
      {"https://portal.example:8443/base", "https://portal.example:8443/base/explore", ""},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000/explore", ""},
      {"http://localhost:9000", "http://localhost:9000/explore", ""},
      {"http://portal.example", "", PORTAL_ADDRESS_INVALID},  // plain HTTP off loopback
      {"www.korvane.com", "", PORTAL_ADDRESS_INVALID},        // no scheme
      {"https://portal.example/?q=1", "", PORTAL_ADDRESS_INVALID},
      {"javascript:alert(1)", "", PORTAL_ADDRESS_INVALID},
      {"https://user@portal.example", "", PORTAL_ADDRESS_INVALID},
  };
  for (const Case& c : cases) {
    PortalAddress address(c.value);
    EXPECT_EQ(address.explore_url(), c.explore) << c.value;
    EXPECT_EQ(address.problem(), c.problem) << c.value;
  }
}

// Ties the two sides together: a link built by doi_resolver_url must pass the check with the
// default hosts, or the program would refuse its own links.
TEST(SafePaperUrl, DefaultHostsComeFromSettings) {
  EXPECT_EQ(paper_site_hosts().doi, "doi.org");
  EXPECT_EQ(paper_site_hosts().doi_legacy, "dx.doi.org");
  EXPECT_TRUE(is_safe_paper_url(doi_resolver_url("10.1000/xyz")));
}

// No host list is involved here: public names and public IP addresses pass, local and private ones
// do not, and HTTPS is required. Unlike is_safe_paper_url, this check trims the link first. Hosts
// in unusual spelling are refused too: 2130706433 is 127 * 16777216 + 1, and "0x7f.1" is 127
// followed by 1 filling the other three bytes, both 127.0.0.1. An IPv6 address that wraps an IPv4
// one is judged by the inner address.
TEST(SafeFulltextUrl, RefusesLocalPrivateAndMalformedTargets) {
  const UrlCase cases[] = {
      {"https://arxiv.org/pdf/1706.03762", true},
      {"  https://Europepmc.org/articles/PMC1/pdf  ", true},  // trimmed
      {"https://8.8.8.8/paper.pdf", true},
      {"https://[2606:4700:4700::1111]/paper.pdf", true},
      {"http://arxiv.org/pdf/1706.03762", false},
      {"https://10.0.0.5/paper.pdf", false},
      {"https://127.0.0.1/paper.pdf", false},
      {"https://169.254.1.1/x", false},
      {"https://192.168.1.5/x", false},
      {"https://[::1]/x", false},
      {"https://[fe80::1]/x", false},
      {"https://[::ffff:127.0.0.1]/x", false},
      {"https://localhost./x", false},  // the trailing dot goes before the check
      {"https://LOCALHOST/x", false},
      {"https://localhost.localdomain/x", false},
      {"https://printer.local/x", false},
      {"https://2130706433/x", false},  // 127.0.0.1 written as one number
      {"https://0x7f.1/x", false},
      {"https://%6c%6fcalhost/x", false},
      {"https://db.localhost/x", false},
      {"https://localhost../x", false},
      {"https://user:pw@arxiv.org/pdf/1", false},
      {"https://arxiv.org\\@10.0.0.5/x", false},
      {"https://arxiv.org/pdf/1 2", false},
      {"https://arxiv.org/pdf/\x01", false},
      {"https://"
       "\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94/x",
       false},  // full-width
      {"https:///x", false},
      {"ftp://example.org/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_fulltext_url(c.url), c.safe) << c.url;
}

}  // namespace
}  // namespace mirandel::search
