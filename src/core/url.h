#pragma once
// Small URL helpers: splitting an address into its parts, percent-encoding, and telling
// whether a host is an IP literal outside the public internet.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirandel::url {

struct Parts {
  std::string scheme;  // lower-cased
  bool has_authority = false;
  std::string userinfo;  // "user:password" as written, empty when absent
  bool has_userinfo = false;
  std::string host;  // lower-cased, IPv6 brackets removed
  std::string port;  // digits as written, empty when absent
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};

// Splits an absolute URL. Nothing when it has no scheme or its authority is malformed
// (bad port, unclosed IPv6 bracket, characters no host may hold, a percent-encoded host) or
// holds a backslash, which browsers read as a slash and so as the end of the host.
std::optional<Parts> parse(std::string_view value);

// Splits an address that came from outside (a link in an answer, a redirect) and is about to
// be judged by its host. Nothing, besides what parse() refuses, when it has no authority,
// carries user-info (whose only use in a link is to disguise the host), or holds control
// characters, blanks or backslashes anywhere: browsers and clients drop or rewrite those, so
// they could read another host than the one checked.
std::optional<Parts> parse_link(std::string_view value);

// The value of one hexadecimal digit in either case, or -1 when `c` is none.
int hex_value(char c);

// Percent-encodes every byte except unreserved characters and those in `safe`.
std::string percent_encode(std::string_view value, std::string_view safe = "/");
// Decodes %XX sequences; malformed ones stay as they are.
std::string percent_decode(std::string_view value);
// "a=1&b=x+y" with form encoding (blank as "+").
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// An IP address: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};

// Strict literals: dotted-quad IPv4 without leading zeros, or IPv6 (brackets allowed).
std::optional<IpAddress> parse_ip_literal(std::string_view host);
// What a browser would also read as IPv4: fewer than four parts, hexadecimal and octal
// parts, a single number ("2130706433", "0x7f.1", "127.1").
std::optional<IpAddress> parse_ipv4_loose(std::string_view host);

// Private, loopback, link-local, unspecified or reserved by the IANA special-purpose
// registries: anything a public web page must not point at.
bool is_non_public(const IpAddress& address);

// Names that always mean this machine or its local network: localhost and every name under
// it, localhost.localdomain, broadcasthost and names under .local (trailing dots ignored).
bool is_local_name(std::string_view host);

// "localhost", an address in 127.0.0.0/8, or ::1 (as parse() gives hosts: brackets removed).
bool is_loopback_host(std::string_view host);

// A host (as parse() gives it) on the public internet as far as its name tells: not empty,
// not a local name, not a non-public address in any form a client reads as one, and plain
// ASCII (a client maps other names before looking them up, and full-width letters or digits
// could turn into a local one). What the name resolves to must be checked separately.
bool is_public_host(std::string_view host);

// Loopback origins that the public-only checks accept all the same, so that tests reach
// their fakes: the exact "http://127.0.0.1:PORT" entries of a comma-separated list; any
// other entry is ignored. Set at start-up from a setting; empty (the default) leaves every
// loopback and private address refused.
void allow_test_origins(std::string_view list);
// Whether `parts` is one of those origins.
bool is_test_origin(const Parts& parts);
// Whether connecting to `address`:`port` reaches one of them.
bool is_test_endpoint(const IpAddress& address, uint16_t port);

// Whether an address may be opened in a web view that shows outside sites: public http(s)
// pages only, never local names, private or reserved addresses, or addresses carrying
// credentials.
bool is_safe_browser_url(std::string_view value);

}  // namespace mirandel::url
