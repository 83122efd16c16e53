#pragma once
// Where the desktop program's page lives: a scheme of our own, served from the built page
// folder. Only that page may call the bridge, and only files inside that folder are served.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirandel::shell {

inline constexpr const char* PAGE_SCHEME = "mirandel";
inline constexpr const char* PAGE_ADDRESS = "mirandel://app/index.html";

// True for the page itself, with or without a fragment; nothing else (no other file, host,
// query or scheme).
bool is_page_address(std::string_view uri);

// True for a file the page itself made to be saved (a blob: address of the page's origin);
// the main view saves no other download.
bool is_page_blob(std::string_view uri);

// The file a request of our scheme asks for, inside `web_root`; nothing for another host, a
// malformed address or any path that would leave the folder.
std::optional<std::filesystem::path> page_file_for(const std::filesystem::path& web_root, std::string_view uri);

// The content type to send a page file with.
std::string page_content_type(const std::filesystem::path& file);

}  // namespace mirandel::shell
