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
// (bad port, unclosed IPv6 bracket, characters no host may hold).
std::optional<Parts> parse(std::string_view value);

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

}  // namespace mirandel::url
