/*
 * Picks a web page's character set and turns its bytes into UTF-8. In decode_page the charset
 * chosen by page_charset decides whether the body goes through iconv in convert or straight to
 * lossy_utf8. Names found in a header or tag pass through known_charset first, so one spelling in
 * capitals is compared and given to iconv. Each conversion opens and closes its own iconv
 * descriptor, and nothing is kept between calls.
 */
#include "content/charset_decoding.h"

#include <iconv.h>

#include <cerrno>

#include "content/utf8_decoding.h"
#include "core/text.h"

namespace mirandel::content {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
// Pages name their character set in a `<meta>` within this many bytes.
constexpr size_t META_WINDOW = 1024;

// The charset is spelled as known_charset returns it, since decode_page compares the two texts
// before it strips a mark.
struct Bom {
  std::string_view bytes;
  const char* charset;
};
constexpr Bom BOMS[] = {{"\xEF\xBB\xBF", "UTF-8"}, {"\xFF\xFE", "UTF-16LE"}, {"\xFE\xFF", "UTF-16BE"}};

std::optional<std::string> convert(std::string_view bytes, const std::string& charset, bool strict) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  struct Closer {
    iconv_t cd;
    ~Closer() { iconv_close(cd); }
  } closer{cd};

  // A first guess, corrected on E2BIG: 100 accented ISO-8859-1 letters need 200 bytes, get 100 +
  // 50 + 16 = 166, and the buffer doubles to 332.
  std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
  size_t used = 0;
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  // The second round flushes what a stateful character set still holds.
  for (bool flushing = false;;) {
    char* next = out.data() + used;
    size_t out_left = out.size() - used;
    size_t result =
        flushing ? iconv(cd, nullptr, nullptr, &next, &out_left) : iconv(cd, &in, &in_left, &next, &out_left);
    // Counted before the result is looked at: iconv may write good output and move `in` forward
    // before it stops with an error, and the next round resumes from there.
    used = static_cast<size_t>(next - out.data());
    if (result != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // An invalid sequence, or one cut short by the end of the input.
    if (strict) return std::nullopt;
    // replace lengthens the string when fewer than three bytes are left, so no room check comes
    // first. One input byte is skipped per mark: UTF-8 text cut off after E4 BD ends in two.
    out.replace(used, REPLACEMENT.size(), REPLACEMENT);
    used += REPLACEMENT.size();
    ++in;
    --in_left;
    // Puts a stateful decoder back in its initial shift state after the skipped byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (out.size() - used < 16) out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

// The iconv name of a character set named on a page, or nothing when it is unknown. Pages
// that say GB2312 or GBK are in practice written in its superset GB18030, as browsers assume.
std::optional<std::string> known_charset(std::string_view name) {
  std::string upper = text::trim(name);
  if (upper.size() >= 2 && (upper.front() == '"' || upper.front() == '\'') && upper.back() == upper.front()) {
    upper = upper.substr(1, upper.size() - 2);
  }
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.empty()) return std::nullopt;
  if (upper == "GB2312" || upper == "GBK" || upper == "X-GBK") upper = "GB18030";
  if (upper == "UTF8") upper = "UTF-8";
  iconv_t cd = iconv_open("UTF-8", upper.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  iconv_close(cd);
  return upper;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
}

// The value after the first "charset" followed by "=" in `lowered`, or empty text.
std::string_view charset_parameter(std::string_view lowered) {
  // A "charset" without "=" after it is passed over and the search goes on. In `text/html;
  // charset="gbk"` the opening quote is skipped and the name ends at the closing one. Capitals
  // would end a name, hence the lowered input.
  for (size_t at = lowered.find("charset"); at != std::string_view::npos; at = lowered.find("charset", at + 1)) {
    size_t i = at + 7;
    while (i < lowered.size() && text::is_space(static_cast<unsigned char>(lowered[i]))) ++i;
    if (i >= lowered.size() || lowered[i] != '=') continue;
    ++i;
    while (i < lowered.size() &&
           (text::is_space(static_cast<unsigned char>(lowered[i])) || lowered[i] == '"' || lowered[i] == '\'')) {
      ++i;
    }
    size_t end = i;
    while (end < lowered.size() && is_name_char(lowered[end])) ++end;
    return lowered.substr(i, end - i);
  }
  return {};
}

std::optional<std::string> meta_charset(std::string_view body) {
  const std::string head = text::to_lower_ascii(body.substr(0, META_WINDOW));
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 1)) {
    size_t end = head.find('>', at);
    if (end == std::string::npos) end = head.size();
    // A tag with no charset, or an unknown one, yields nothing here, and the next tag is tried.
    if (auto known = known_charset(charset_parameter(std::string_view(head).substr(at, end - at)))) return known;
  }
  return std::nullopt;
}

bool is_text_type(std::string_view content_type) {
  return text::to_lower_ascii(text::trim(content_type)).starts_with("text/");
}

}  // namespace

std::optional<std::string> to_utf8_lossy(std::string_view bytes, const std::string& charset) {
  return convert(bytes, charset, false);
}

std::optional<std::string> to_utf8_strict(std::string_view bytes, const std::string& charset) {
  return convert(bytes, charset, true);
}

std::string page_charset(std::string_view content_type, std::string_view body) {
  if (auto named = known_charset(charset_parameter(text::to_lower_ascii(content_type)))) return *named;
  for (const Bom& bom : BOMS) {
    if (body.starts_with(bom.bytes)) return bom.charset;
  }
  if (auto named = meta_charset(body)) return *named;
  return is_text_type(content_type) ? "ISO-8859-1" : "UTF-8";
}

std::string decode_page(std::string_view content_type, std::string_view body) {
  const std::string charset = page_charset(content_type, body);
  for (const Bom& bom : BOMS) {
    if (charset == bom.charset && body.starts_with(bom.bytes)) body.remove_prefix(bom.bytes.size());
  }
  if (charset != "UTF-8") {
    // Yields nothing only when iconv cannot open the set, which was not tried beforehand for a
    // mark's name or the ISO-8859-1 default. The body is then read as UTF-8.
    if (auto decoded = to_utf8_lossy(body, charset)) return *decoded;
  }
  return lossy_utf8(body);
}

}  // namespace mirandel::content
