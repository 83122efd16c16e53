#pragma once
// Files that serve's save dialogs handed out, sent back to the browser as downloads: a page in
// a browser has no other way to reach what the program wrote for it. Nothing else is ever sent.
#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/serve_window.h"

namespace mirandel::shell {

// The answer header of a call that lists the paths its save dialogs handed out.
inline constexpr const char* SAVED_PATHS_HEADER = "X-Mirandel-Saved";

// `paths` as that header's value: each percent-encoded (so any name fits a header), joined by ",".
std::string saved_paths_header(const std::vector<std::string>& paths);

// The Content-Disposition of a download named `name`: an attachment with an ASCII stand-in
// name for old clients and the exact name in UTF-8 (RFC 6266, RFC 5987).
std::string attachment_disposition(std::string_view name);

// Answers the download of `path`: the file as an attachment under its own name when a save
// dialog of `uploads` handed out exactly that path and a regular file (no link) is there now;
// 404 otherwise. The file is read as it is sent, never whole into memory.
void answer_download(const ServeUploads& uploads, const std::string& path, httplib::Response& res);

}  // namespace mirandel::shell
