#pragma once
// Opening a file, folder or address with the desktop's default program (on Linux through
// xdg-open). Services receive it as their DefaultProgramOpener, so tests record instead.
#include <string>

namespace mirandel::shell {

// Hands `target` to the default program: starts `xdg-open target` (found on PATH) as one
// argument, without a shell and with no terminal input or output. A target that could be
// read as a command option (empty, or starting with "-") is refused. Waits up to
// `wait_seconds` for its verdict; a launcher still running then (some stay until the browser
// closes) counts as started and is reaped in the background.
bool launch_default_program(const std::string& target, double wait_seconds = 5.0);

}  // namespace mirandel::shell
