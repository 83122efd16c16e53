#pragma once
// The one Content-Security-Policy of the page, wherever it is served from (the desktop
// program's scheme handler, `mirandel-cli serve`): scripts only from the page's own files,
// no plugins, no framing, no calls to other sites.
namespace mirandel::shell {

inline constexpr const char* PAGE_CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

}  // namespace mirandel::shell
