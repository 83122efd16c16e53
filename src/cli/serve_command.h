#pragma once
// `mirandel-cli serve`: the page and the API over HTTP on 127.0.0.1, for a real browser and
// for scripts.
#include <string>
#include <vector>

namespace mirandel::cli {

inline constexpr const char* SERVE_USAGE =
    "serve [--host 127.0.0.1] [--port N] [--web DIR]   serve the page and the API to a browser on this machine";

inline constexpr const char* SERVE_HELP =
    "Serves the built page and the API over HTTP on 127.0.0.1 only, for a browser on this machine,\n"
    "and prints the address to open (http://127.0.0.1:PORT/#token=TOKEN). Holds the data folder\n"
    "like a call until Ctrl-C or SIGTERM.\n"
    "  --host 127.0.0.1   the only address accepted (any other is refused with exit code 2)\n"
    "  --port N           the port to listen on; 0, the default, picks a free one\n"
    "  --web DIR          the built page's folder (default: web in the program root)\n"
    "File dialogs follow --choose/--cancel-dialogs when given, else the browser's uploads.\n"
    "Exit codes: 0 after a stop, 1 when it cannot listen, 2 for a bad command line.";

// `args`: the words after "serve"; `chosen`/`cancel`: the driver's dialog options. Returns the
// exit code (0 after a stop by SIGINT or SIGTERM, 2 for a bad command line).
int run_serve(const std::vector<std::string>& args, const std::vector<std::string>& chosen, bool cancel);

}  // namespace mirandel::cli
