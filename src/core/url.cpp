#include "core/url.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/text.h"

namespace mirandel::url {

namespace {

bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Gives -1 for anything that is not a hex digit. parse_ipv4_loose also compares the result with
// its base, which makes this serve for octal and decimal digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cuts off the scheme, then the fragment and the query, and splits the rest into authority and
// path. Scheme and host are lowercased so that later comparisons can be exact; nothing is
// percent-decoded, and the port stays text.
std::optional<Parts> parse(std::string_view value) {
  Parts parts;
  size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(value[i], i == 0)) return std::nullopt;
  }
  parts.scheme = text::to_lower_ascii(value.substr(0, colon));
  std::string_view rest = value.substr(colon + 1);
  // A browser reads "https:\\host", "https:/\\host" and "https:\\/host" as naming a host.
  if (!rest.empty() && (rest[0] == '\\' || rest.substr(0, 2) == "/\\")) return std::nullopt;

  // The fragment goes first because a ? after # belongs to it: /p#a?b has the fragment a?b and no
  // query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t qmark = rest.find('?');
  if (qmark != std::string_view::npos) {
    parts.query = std::string(rest.substr(qmark + 1));
    rest = rest.substr(0, qmark);
  }
  if (rest.substr(0, 2) == "//") {
    parts.has_authority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // Browsers treat a backslash as a slash, so they could end the host earlier than this parser
    // does.
    if (authority.find('\\') != std::string_view::npos) return std::nullopt;
    parts.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    // The last @ ends the user-info. The flag is set even when nothing stands before the @, so
    // callers can still refuse that form.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      parts.has_userinfo = true;
      parts.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    std::string_view hostport = authority;
    // Brackets hold an IPv6 address, whose colons must not be taken for the port separator. The
    // host is stored without them, and only a port may follow.
    if (!hostport.empty() && hostport.front() == '[') {
      size_t close = hostport.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      parts.host = text::to_lower_ascii(hostport.substr(1, close - 1));
      std::string_view after = hostport.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        parts.port = std::string(after.substr(1));
      }
    } else {
      size_t pc = hostport.rfind(':');
      if (pc != std::string_view::npos) {
        parts.port = std::string(hostport.substr(pc + 1));
        hostport = hostport.substr(0, pc);
      }
      parts.host = text::to_lower_ascii(hostport);
      // % is among the refused characters, so an unbracketed host cannot carry an escape that some
      // later reader would decode into another name.
      for (char c : parts.host) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '%' || c == '\\' || c == '[' || c == ']' || c == '<' || c == '>' ||
            c == '"' || c == '^' || c == '|' || c == '{' || c == '}' || c == '`')
          return std::nullopt;
      }
    }
    for (char c : parts.port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    // A number too big for long comes back from strtol as LONG_MAX and is refused as well. An
    // empty port after the colon is accepted.
    if (!parts.port.empty() && std::strtol(parts.port.c_str(), nullptr, 10) > 65535) return std::nullopt;
  } else {
    parts.path = std::string(rest);
  }
  return parts;
}

// Stricter than parse: it refuses blanks, control characters and backslashes anywhere, and
// requires // without user-info. An empty host still gets through here; is_public_host turns it
// down.
std::optional<Parts> parse_link(std::string_view value) {
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '\\') return std::nullopt;
  }
  auto parts = parse(value);
  if (!parts || !parts->has_authority || parts->has_userinfo) return std::nullopt;
  return parts;
}

std::string percent_encode(std::string_view value, std::string_view safe) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    // The test for 0 keeps a NUL encoded even if the safe list contains one. Bytes are encoded
    // singly, so é becomes %C3%A9.
    if (is_unreserved(c) || (c != 0 && safe.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // An escape needs two hex digits after the %. A malformed or cut-off one is copied as it
    // stands: 100% and %4G come out unchanged.
    if (value[i] == '%' && i + 2 < value.size()) {
      int hi = hex_value(value[i + 1]), lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  auto encode_part = [](const std::string& s) {
    // Blanks are let through and then turned into +. A real + has already become %2B, so the two
    // stay distinct: "a b+c" gives a+b%2Bc.
    std::string encoded = percent_encode(s, " ");
    for (char& c : encoded) {
      if (c == ' ') c = '+';
    }
    return encoded;
  };
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += encode_part(key);
    out.push_back('=');
    out += encode_part(value);
  }
  return out;
}

namespace {

// Accepts exactly four decimal numbers from 0 to 255 and nothing around them. A leading zero is
// refused because other readers take 010 for octal 8; parse_ipv4_loose covers that reading.
std::optional<IpAddress> parse_ipv4_strict(std::string_view s) {
  IpAddress a;
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      if (value > 255 || i - start >= 3) return std::nullopt;
      ++i;
    }
    size_t len = i - start;
    if (len == 0 || (len > 1 && s[start] == '0')) return std::nullopt;
    a.bytes[part++] = static_cast<uint8_t>(value);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return a;
}

// Collects 16-bit groups in head until ::, then in tail, and fills the space between with zeros.
// 2001:db8::1 gives head {2001, db8} and tail {1}, so five zero groups go in between.
std::optional<IpAddress> parse_ipv6(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  size_t pct = s.find('%');  // zone index
  if (pct != std::string_view::npos) s = s.substr(0, pct);
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  std::vector<uint16_t> head, tail;
  bool gap = false;
  std::vector<uint16_t>* cur = &head;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    gap = true;
    cur = &tail;
    i = 2;
  } else if (!s.empty() && s[0] == ':') {
    return std::nullopt;
  }
  while (i < s.size()) {
    size_t end = s.find(':', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (piece.find('.') != std::string_view::npos) {
      if (end != std::string_view::npos) return std::nullopt;
      auto v4 = parse_ipv4_strict(piece);
      if (!v4) return std::nullopt;
      cur->push_back(static_cast<uint16_t>(v4->bytes[0] << 8 | v4->bytes[1]));
      cur->push_back(static_cast<uint16_t>(v4->bytes[2] << 8 | v4->bytes[3]));
      i = s.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      int h = hex_value(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(h);
    }
    cur->push_back(static_cast<uint16_t>(value));
    if (end == std::string_view::npos) {
      i = s.size();
      break;
    }
    i = end + 1;
    if (i < s.size() && s[i] == ':') {
      // A second :: would leave the length of each gap undetermined.
      if (gap) return std::nullopt;
      gap = true;
      cur = &tail;
      ++i;
    } else if (i == s.size()) {
      // A single colon at the end is refused; a closing :: has taken the branch above.
      return std::nullopt;
    }
  }
  size_t total = head.size() + tail.size();
  // The :: stands for at least one group, so at most seven may be written out; without it all
  // eight must be.
  if ((gap && total > 7) || (!gap && total != 8)) return std::nullopt;
  IpAddress a;
  a.v6 = true;
  std::vector<uint16_t> groups = head;
  // After the check above head has at most 8 - tail.size() groups, so this only pads it.
  groups.resize(8 - tail.size(), 0);
  groups.insert(groups.end(), tail.begin(), tail.end());
  for (size_t g = 0; g < 8; ++g) {
    a.bytes[2 * g] = static_cast<uint8_t>(groups[g] >> 8);
    a.bytes[2 * g + 1] = static_cast<uint8_t>(groups[g] & 0xFF);
  }
  return a;
}

// An address range: the first bits of prefix, counted by bits, must match. IPv4 uses only the
// first four bytes.
struct Net {
  bool v6;
  std::array<uint8_t, 16> prefix;
  int bits;
};

bool in_net(const IpAddress& a, const Net& n) {
  if (a.v6 != n.v6) return false;
  int full = n.bits / 8, rest = n.bits % 8;
  for (int i = 0; i < full; ++i) {
    if (a.bytes[i] != n.prefix[i]) return false;
  }
  // Also keeps a /128 range from reading bytes[16], one past the end.
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a.bytes[full] & mask) == (n.prefix[full] & mask);
}

Net v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int bits) { return Net{false, {a, b, c, d}, bits}; }
Net v6(std::initializer_list<uint16_t> groups, int bits) {
  Net n{true, {}, bits};
  size_t i = 0;
  for (uint16_t g : groups) {
    n.prefix[i++] = static_cast<uint8_t>(g >> 8);
    n.prefix[i++] = static_cast<uint8_t>(g & 0xFF);
  }
  return n;
}

}  // namespace

std::optional<IpAddress> parse_ip_literal(std::string_view host) {
  if (auto a = parse_ipv4_strict(host)) return a;
  return parse_ipv6(host);
}

// Reads the shorthand number forms that browsers accept: one to four parts, each decimal, octal
// after 0 or hexadecimal after 0x, with the last part filling the remaining bytes. 127.1,
// 0x7f.0.0.1 and 2130706433 all give 127.0.0.1. An ordinary name fails at a character that is no
// digit in its part's base.
std::optional<IpAddress> parse_ipv4_loose(std::string_view host) {
  std::string_view s = host;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::vector<uint64_t> parts;
  size_t i = 0;
  while (i <= s.size()) {
    size_t end = s.find('.', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (piece.empty()) return std::nullopt;
    int base = 10;
    if (piece.size() > 1 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
      base = 16;
      piece.remove_prefix(2);
    } else if (piece.size() > 1 && piece[0] == '0') {
      base = 8;
      piece.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : piece) {
      int h = hex_value(c);
      if (h < 0 || h >= base) return std::nullopt;
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(h);
      // Checked after each digit, so value cannot overflow 64 bits however long the part is.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    parts.push_back(value);
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k] > 255) return std::nullopt;
  }
  // With n parts, the last one covers 5 - n bytes: for two parts the limit is 2^24 - 1, for four
  // it is 255.
  uint64_t last_limit = parts.size() == 1 ? 0xFFFFFFFFull : (1ull << (8 * (5 - parts.size()))) - 1;
  if (parts.back() > last_limit) return std::nullopt;
  uint64_t value = parts.back();
  // The earlier parts fill from the top byte down: 127.1 gives 127 shifted by 24 plus 1, or
  // 7F000001.
  for (size_t k = 0; k + 1 < parts.size(); ++k) value |= parts[k] << (8 * (3 - k));
  IpAddress a;
  for (int k = 0; k < 4; ++k) a.bytes[k] = static_cast<uint8_t>(value >> (8 * (3 - k)));
  return a;
}

bool is_non_public(const IpAddress& a) {
  // The IPv4 and IPv6 special-purpose ranges that are private, loopback, link-local,
  // unspecified or reserved (including documentation, benchmarking and shared space).
  static const std::vector<Net> ranges = {
      v4(0, 0, 0, 0, 8),
      v4(10, 0, 0, 0, 8),
      v4(100, 64, 0, 0, 10),
      v4(127, 0, 0, 0, 8),
      v4(169, 254, 0, 0, 16),
      v4(172, 16, 0, 0, 12),
      v4(192, 0, 0, 0, 24),
      v4(192, 0, 2, 0, 24),
      v4(192, 88, 99, 0, 24),
      v4(192, 168, 0, 0, 16),
      v4(198, 18, 0, 0, 15),
      v4(198, 51, 100, 0, 24),
      v4(203, 0, 113, 0, 24),
      v4(240, 0, 0, 0, 4),
      v4(255, 255, 255, 255, 32),
      v6({0, 0, 0, 0, 0, 0, 0, 0}, 128),  // unspecified
      v6({0, 0, 0, 0, 0, 0, 0, 1}, 128),  // loopback
      v6({0, 0, 0, 0, 0, 0xffff}, 96),    // IPv4-mapped
      v6({0, 0, 0, 0, 0, 0}, 96),         // IPv4-compatible (deprecated)
      v6({0x64, 0xff9b, 1}, 48),          // local-use translation
      v6({0x100}, 64),                    // discard-only
      v6({0x2001}, 23),                   // IETF protocol assignments
      v6({0x2001, 0xdb8}, 32),            // documentation
      v6({0x2002}, 16),                   // 6to4
      v6({0x3fff}, 20),                   // documentation
      v6({0x5f00}, 16),                   // segment routing
      v6({0xfc00}, 7),                    // unique local
      v6({0xfe80}, 10),                   // link-local
      v6({0xfec0}, 10),                   // site-local (deprecated)
      v6({0xff00}, 8),                    // multicast (not a host)
  };
  for (const Net& n : ranges) {
    if (in_net(a, n)) return true;
  }
  // Unassigned blocks that the registries keep reserved: everything outside 2000::/3 but
  // the ranges above (fc00::/7, fe80::/10, ff00::/8) is not globally routable.
  if (a.v6 && (a.bytes[0] & 0xE0) != 0x20) return true;
  return false;
}

namespace {

std::string_view without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Ignores case and trailing dots: "LocalHost." and "printer.local" are local, "mylocalhost" is
// not.
bool is_local_name(std::string_view host) {
  std::string name = text::to_lower_ascii(without_trailing_dots(host));
  return name == "localhost" || ends_with(name, ".localhost") || name == "localhost.localdomain" ||
         name == "broadcasthost" || ends_with(name, ".local");
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  auto ip = parse_ip_literal(host);
  if (!ip) return false;
  if (!ip->v6) return ip->bytes[0] == 127;
  for (size_t i = 0; i < 15; ++i) {
    if (ip->bytes[i] != 0) return false;
  }
  return ip->bytes[15] == 1;
}

bool is_public_host(std::string_view host) {
  std::string_view name = without_trailing_dots(host);
  if (name.empty()) return false;
  // Non-ASCII names are refused because a browser may map them to other characters, for example
  // full-width digits to an IP address.
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  if (is_local_name(name)) return false;
  if (auto address = parse_ip_literal(name)) return !is_non_public(*address);
  // Catches spellings the strict reader refuses, so 0x7f.1 is judged as the loopback address it
  // reaches and not as a name.
  if (auto address = parse_ipv4_loose(name)) return !is_non_public(*address);
  return true;
}

namespace {

// Guards test_ports, which allow_test_origins may replace while other threads check a port.
std::mutex test_ports_mutex;
std::vector<uint16_t> test_ports;

bool is_test_port(uint16_t port) {
  std::lock_guard lock(test_ports_mutex);
  return std::find(test_ports.begin(), test_ports.end(), port) != test_ports.end();
}

}  // namespace

void allow_test_origins(std::string_view list) {
  std::vector<uint16_t> ports;
  // The loop also runs when start equals the size, which covers an empty list or a final comma;
  // the empty entry fails to parse and is skipped. Unsuitable entries are dropped without a
  // message.
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find(',', start), list.size());
    std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    auto parts = parse(text::trim(entry));
    if (!parts || parts->scheme != "http" || parts->host != "127.0.0.1" || parts->port.empty() || parts->has_userinfo ||
        !(parts->path.empty() || parts->path == "/") || !parts->query.empty() || !parts->fragment.empty())
      continue;
    long port = std::strtol(parts->port.c_str(), nullptr, 10);
    if (port > 0 && port <= 65535) ports.push_back(static_cast<uint16_t>(port));
  }
  // Parsing is done before the lock is taken. The new list replaces the old one, so an empty list
  // withdraws the exceptions.
  std::lock_guard lock(test_ports_mutex);
  test_ports = std::move(ports);
}

// Path and query do not matter here, so any page on a listed port qualifies.
bool is_test_origin(const Parts& parts) {
  if (parts.scheme != "http" || parts.host != "127.0.0.1" || parts.port.empty() || parts.has_userinfo) return false;
  long port = std::strtol(parts.port.c_str(), nullptr, 10);
  return port > 0 && port <= 65535 && is_test_port(static_cast<uint16_t>(port));
}

// The same exception for an address already in binary form; ::1 and other 127.x addresses do not
// qualify.
bool is_test_endpoint(const IpAddress& address, uint16_t port) {
  static constexpr std::array<uint8_t, 4> LOOPBACK = {127, 0, 0, 1};
  return !address.v6 && std::equal(LOOPBACK.begin(), LOOPBACK.end(), address.bytes.begin()) && is_test_port(port);
}

bool is_safe_browser_url(std::string_view value) {
  // Read as a browser would: no user-info, backslash, control character or space that could
  // make it reach another host than the one checked here.
  auto parts = parse_link(text::trim(value));
  // The scheme is already lowercase, so HTTPS in capitals passes; schemes such as file stop here.
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
  return is_public_host(parts->host) || is_test_origin(*parts);
}

}  // namespace mirandel::url
