/*
 * Parses the portal's base address once in the constructor and answers questions about links from
 * the stored parts. A refused address leaves base, host and port empty, and an empty base is what
 * `usable` tests. Scheme and port go through the same helpers for the base and for each link.
 */
#include "search/portal_address.h"

#include "core/settings.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::search {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string default_port(const std::string& scheme) { return scheme == "https" ? "443" : "80"; }

bool allowed_scheme(const url::Parts& parts) {
  return parts.scheme == "https" || (parts.scheme == "http" && url::is_loopback_host(parts.host));
}

std::string effective_port(const url::Parts& parts) {
  return parts.port == default_port(parts.scheme) ? "" : parts.port;
}

}  // namespace

PortalAddress::PortalAddress(std::string_view value) {
  std::string base = text::trim(value);
  given_ = !base.empty();
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto parts = url::parse_link(base);
  // The raw text is searched as well, because a bare "?" or "#" at the end leaves query and
  // fragment empty, yet "/explore" appended later would fall behind it.
  if (!parts || parts->host.empty() || !parts->query.empty() || !parts->fragment.empty() || !allowed_scheme(*parts) ||
      base.find('?') != std::string::npos || base.find('#') != std::string::npos) {
    return;
  }
  base_ = base;
  host_ = text::casefold(parts->host);
  if (starts_with(host_, "www.")) host_.erase(0, 4);
  port_ = effective_port(*parts);
}

PortalAddress PortalAddress::from_settings() { return PortalAddress(setting("korvane_url")); }

std::string PortalAddress::problem() const {
  if (usable()) return "";
  return given_ ? PORTAL_ADDRESS_INVALID : PORTAL_NOT_CONFIGURED;
}

std::string PortalAddress::explore_url() const { return usable() ? base_ + "/explore" : ""; }

bool PortalAddress::is_portal_host(std::string_view host) const {
  // Without this an empty host would equal the empty host of an unusable address.
  if (host_.empty()) return false;
  const std::string folded = text::casefold(host);
  return folded == host_ || folded == "www." + host_;
}

bool PortalAddress::is_article_url(std::string_view value) const {
  if (!usable()) return false;
  auto parts = url::parse_link(value);
  if (!parts || !allowed_scheme(*parts)) return false;
  if (effective_port(*parts) != port_ || !is_portal_host(parts->host)) return false;
  return starts_with(parts->path, "/articles/");
}

}  // namespace mirandel::search
