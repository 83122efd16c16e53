#pragma once
// The two allow-lists for paper links: landing pages a record may carry and the page may
// open, and open-access full texts the program may fetch.
#include <string>
#include <string_view>

#include "search/portal_address.h"

namespace mirandel::search {

// Hosts behind the landing-page allow-list, read once from the settings doi_url and
// korvane_url: the DOI resolver with its legacy "dx." alias, and the portal.
struct PaperSiteHosts {
  std::string doi;
  std::string doi_legacy;
  PortalAddress portal = PortalAddress("");
};
const PaperSiteHosts& paper_site_hosts();

// The DOI resolver's HTTPS address for `path` (a DOI, already encoded as the caller wants).
std::string doi_resolver_url(std::string_view path);

// Only HTTPS links to the DOI resolver (with a non-empty path), or the portal's "/articles/"
// pages as the portal search accepts them (see PortalAddress::is_article_url), and only when a browser reads the same
// host (see url::parse_link).
bool is_safe_paper_url(std::string_view value);
bool is_safe_paper_url(std::string_view value, const PaperSiteHosts& hosts);

// HTTPS links to any named host or public IP address; never local names (localhost and
// names under it, .local), private, loopback, link-local or reserved addresses (also when
// written the loose ways a client reads as IPv4, such as "2130706433"), nor links a browser
// could read differently (see url::parse_link).
bool is_safe_fulltext_url(std::string_view value);

}  // namespace mirandel::search
