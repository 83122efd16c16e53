#pragma once
// Text in other character sets turned into UTF-8 (through the C library's iconv), and the
// choice of a web page's character set.
#include <optional>
#include <string>
#include <string_view>

namespace mirandel::content {

// `bytes` in `charset` as UTF-8, each byte that does not decode replaced by U+FFFD. Nothing
// when the character set is unknown here.
std::optional<std::string> to_utf8_lossy(std::string_view bytes, const std::string& charset);
// The same, but nothing as well when any byte does not decode.
std::optional<std::string> to_utf8_strict(std::string_view bytes, const std::string& charset);

// The character set of a page, from the first that names a known one: the `Content-Type`
// header's charset, a byte-order mark, a `<meta>` charset in the first 1024 bytes. Else a
// text type is ISO-8859-1 (the HTTP default) and anything else UTF-8. The name is the one
// iconv knows, in capitals.
std::string page_charset(std::string_view content_type, std::string_view body);
// The page's body as UTF-8 in its character set, without a byte-order mark; bytes that do not
// decode become U+FFFD.
std::string decode_page(std::string_view content_type, std::string_view body);

}  // namespace mirandel::content
