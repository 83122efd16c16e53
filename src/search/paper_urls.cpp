/*
 * Judges links for landing pages and full texts. The first use of `paper_site_hosts` reads the
 * settings and fixes the hosts for the rest of the run, so later changes to them are not seen
 * here. Full-text links are judged without those hosts.
 */
#include "search/paper_urls.h"

#include "core/settings.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::search {

namespace {

std::string host_of_setting(const char* key) {
  auto parts = url::parse(text::trim(setting(key)));
  return parts ? text::casefold(parts->host) : std::string();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

const PaperSiteHosts& paper_site_hosts() {
  static const PaperSiteHosts hosts = [] {
    PaperSiteHosts h;
    h.doi = host_of_setting("doi_url");
    // Either spelling of the setting gives the same pair: "dx.doi.org" is cut to "doi.org" before
    // the alias is built.
    if (starts_with(h.doi, "dx.")) h.doi.erase(0, 3);
    h.doi_legacy = "dx." + h.doi;
    h.portal = PortalAddress::from_settings();
    return h;
  }();
  return hosts;
}

std::string doi_resolver_url(std::string_view path) {
  return "https://" + paper_site_hosts().doi + "/" + std::string(path);
}

bool is_safe_paper_url(std::string_view value) { return is_safe_paper_url(value, paper_site_hosts()); }

bool is_safe_paper_url(std::string_view value, const PaperSiteHosts& hosts) {
  // Asked first because a portal on a loopback host may use plain HTTP, which the scheme check
  // below refuses.
  if (hosts.portal.is_article_url(value)) return true;
  auto parts = url::parse_link(value);
  if (!parts || parts->scheme != "https") return false;
  // parse() lower-cases ASCII; other letters are left alone rather than folded, because a
  // client maps them by other rules than case folding.
  const std::string& host = parts->host;
  // `hosts.doi` is empty when its setting cannot be parsed, and a link without a host would then
  // match it.
  if (host.empty()) return false;
  if (host == hosts.doi || host == hosts.doi_legacy) {
    return parts->path.find_first_not_of('/') != std::string::npos;
  }
  return false;
}

bool is_safe_fulltext_url(std::string_view value) {
  auto parts = url::parse_link(text::trim(value));
  return parts && ((parts->scheme == "https" && url::is_public_host(parts->host)) || url::is_test_origin(*parts));
}

}  // namespace mirandel::search
