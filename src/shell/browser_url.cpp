#include "shell/browser_url.h"

#include "core/text.h"
#include "core/url.h"

namespace mirandel::shell {

bool is_safe_browser_url(std::string_view value) {
  auto parts = url::parse(text::trim(value));
  if (!parts) return false;
  if (parts->scheme != "http" && parts->scheme != "https") return false;
  if (!parts->has_authority || parts->host.empty()) return false;
  if (parts->has_userinfo) return false;
  std::string host = text::casefold(parts->host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  if (host == "localhost" || host == "broadcasthost" || host == "localhost.localdomain") return false;
  if (host.size() >= 6 && host.compare(host.size() - 6, 6, ".local") == 0) return false;
  if (auto address = url::parse_ip_literal(parts->host)) return !url::is_non_public(*address);
  // Browsers also read "127.1", "0x7f000001" and "2130706433" as IPv4 addresses.
  if (auto address = url::parse_ipv4_loose(host)) return !url::is_non_public(*address);
  return true;
}

}  // namespace mirandel::shell
