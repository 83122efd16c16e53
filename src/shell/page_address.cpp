/*
 * Decides which addresses belong to the page and maps them to files on disk. The two is_page
 * checks look at the text alone. page_file_for cuts off query and fragment, decodes and checks the
 * path segment by segment, and then resolves links to confirm that the result lies under the root.
 */
#include "shell/page_address.h"

#include <algorithm>
#include <map>

#include "core/url.h"

namespace mirandel::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFIX = "mirandel://app/";

// Decodes one path segment; nothing when an escape is malformed or decodes to a separator or
// a control character, which could change what the path names.
std::optional<std::string> decode_segment(std::string_view segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%') {
      // Both hex digits must be present: "%4" has size 2 and is refused, while "%41" passes and
      // gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= segment.size()) return std::nullopt;
      int high = url::hex_value(segment[i + 1]);
      int low = url::hex_value(segment[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Tested after decoding, so "%2F" (2 * 16 + 15 = 47, a slash) is refused like a plain
    // separator.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool is_page_address(std::string_view uri) {
  std::string_view address = uri.substr(0, uri.find('#'));
  return address == PAGE_ADDRESS;
}

bool is_page_blob(std::string_view uri) {
  constexpr std::string_view BLOB = "blob:";
  if (uri.substr(0, BLOB.size()) != BLOB) return false;
  std::string_view rest = uri.substr(BLOB.size());
  // The origin and then a slash: "mirandel://app.evil/" or "mirandel://app@x/" is not ours.
  return rest.size() > PREFIX.size() && rest.substr(0, PREFIX.size()) == PREFIX &&
         rest.find_first_of("?#", PREFIX.size()) == std::string_view::npos;
}

std::optional<fs::path> page_file_for(const fs::path& web_root, std::string_view uri) {
  if (uri.substr(0, PREFIX.size()) != PREFIX) return std::nullopt;
  std::string_view path = uri.substr(PREFIX.size());
  path = path.substr(0, path.find_first_of("?#"));
  fs::path relative;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    auto decoded = decode_segment(segment);
    if (!decoded) return std::nullopt;
    // Doubled and trailing slashes yield empty segments, which are skipped.
    if (decoded->empty() || *decoded == ".") continue;
    // Refused even where the path would stay inside the folder; being decoded already, "%2e%2e" is
    // caught too.
    if (*decoded == "..") return std::nullopt;
    relative /= *decoded;
  }
  if (relative.empty()) relative = "index.html";
  std::error_code ec;
  fs::path root = fs::canonical(web_root, ec);
  if (ec) return std::nullopt;
  // Through links too, the file must stay inside the folder.
  fs::path file = fs::canonical(root / relative, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // Compares whole path components: for root /srv/page the file /srv/page2/a differs at the second
  // name, where a plain text prefix would match. The root is canonical as well, or a link in its
  // own path would make every file differ.
  if (std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first != root.end()) return std::nullopt;
  return file;
}

std::string page_content_type(const fs::path& file) {
  static const std::map<std::string, std::string> TYPES = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  // The lookup is case-sensitive, so ".PNG" gets the generic type.
  auto found = TYPES.find(file.extension().string());
  return found == TYPES.end() ? "application/octet-stream" : found->second;
}

}  // namespace mirandel::shell
