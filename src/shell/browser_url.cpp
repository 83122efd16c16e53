#include "shell/browser_url.h"

#include "core/text.h"
#include "core/url.h"

namespace mirandel::shell {

bool is_safe_browser_url(std::string_view value) {
  // Read as a browser would: no user-info, backslash, control character or space that could
  // make it reach another host than the one checked here.
  auto parts = url::parse_link(text::trim(value));
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
  return url::is_public_host(parts->host);
}

}  // namespace mirandel::shell
