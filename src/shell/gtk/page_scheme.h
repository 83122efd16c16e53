#pragma once
// Serves the built page under mirandel://app/ from its folder, with the page's security policy.
// A scheme of our own lets the page load its modules without opening file access to every
// page script.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace mirandel::shell::gtk {

void register_page_scheme(WebKitWebContext* context, const std::filesystem::path& web_root);

}  // namespace mirandel::shell::gtk
