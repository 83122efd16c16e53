#pragma once
// The Korvane portal's address as the setting korvane_url gives it, read the same way by the
// portal search, the sign-in page and the link allow-list, so they never disagree on the host.
#include <string>
#include <string_view>

namespace mirandel::search {

inline constexpr const char* PORTAL_NOT_CONFIGURED = "尚未设置 Korvane 门户地址，请在设置中填写";
inline constexpr const char* PORTAL_ADDRESS_INVALID = "Korvane 门户地址无效，请在设置中填写 https 地址";

class PortalAddress {
 public:
  // `value`: the base address with its scheme, HTTPS, or plain HTTP on a loopback host (a
  // portal run by the tests); an optional path prefix, no query or fragment.
  explicit PortalAddress(std::string_view value);
  // The setting as it stands now.
  static PortalAddress from_settings();

  bool usable() const { return !base_.empty(); }
  // Whether any address was set at all, usable or not.
  bool given() const { return given_; }
  // Why the address cannot be used (nothing set, or not a usable address); empty when usable.
  std::string problem() const;
  // The explore page (the base plus "/explore"); empty when not usable.
  std::string explore_url() const;
  // Lower-cased, without a leading "www."; empty when not usable.
  const std::string& host() const { return host_; }

  // A portal article: the portal's scheme rules, its host with or without "www.", its port,
  // and a path under "/articles/"; anything unparsable is false.
  bool is_article_url(std::string_view value) const;
  // The portal's host (with or without "www."), any port or scheme.
  bool is_portal_host(std::string_view host) const;

 private:
  bool given_ = false;
  std::string base_;
  std::string host_;
  std::string port_;  // empty for the scheme's default
};

}  // namespace mirandel::search
