#pragma once
// Opening a file, folder or address with the desktop's default program (on Linux through
// xdg-open), behind a seam so tests can record what would have been opened.
#include <functional>
#include <string>

namespace mirandel::shell {

using DefaultProgramOpener = std::function<bool(const std::string& target)>;

// Hands `target` to the default program as one argument, without a shell. True when the
// program started and did not report failure. A target that could be read as a command
// option (empty, or starting with "-") is refused.
bool open_with_default_program(const std::string& target);

// Routes open_with_default_program to `opener` for the life of the object, then restores
// the previous route. For tests.
class ScopedDefaultProgramOpener {
 public:
  explicit ScopedDefaultProgramOpener(DefaultProgramOpener opener);
  ~ScopedDefaultProgramOpener();
  ScopedDefaultProgramOpener(const ScopedDefaultProgramOpener&) = delete;
  ScopedDefaultProgramOpener& operator=(const ScopedDefaultProgramOpener&) = delete;

 private:
  DefaultProgramOpener previous_;
};

// The real launcher: starts `xdg-open target` (found on PATH) with no terminal input or
// output. Waits up to `wait_seconds` for its verdict; a launcher still running then (some
// stay until the browser closes) counts as started and is reaped in the background.
bool launch_default_program(const std::string& target, double wait_seconds = 5.0);

}  // namespace mirandel::shell
