#pragma once
// `mirandel-cli serve`: the page and the API over HTTP on 127.0.0.1, for a real browser and
// for scripts.
#include <string>
#include <vector>

namespace mirandel::cli {

inline constexpr const char* SERVE_USAGE =
    "serve [--host 127.0.0.1] [--port N] [--web DIR]   serve the page and the API to a browser on this machine";

// `args`: the words after "serve"; `chosen`/`cancel`: the driver's dialog options. Returns the
// exit code (0 after a stop by SIGINT or SIGTERM, 2 for a bad command line).
int run_serve(const std::vector<std::string>& args, const std::vector<std::string>& chosen, bool cancel);

}  // namespace mirandel::cli
