#pragma once
#include <functional>
#include <string>

namespace mirandel::shell {

// A blocking message box with an information icon, or an error icon when `fatal`. Without
// a desktop back end (or when it fails) the message goes to standard error as one line.
void show_native_dialog(const std::string& message, const std::string& title = "Mirandel", bool fatal = false);
void show_native_error(const std::string& message);

// The desktop back end: shows the box and returns true, or returns false when it cannot.
using DialogBackend = std::function<bool(const std::string& message, const std::string& title, bool fatal)>;
void set_native_dialog_backend(DialogBackend backend);

}  // namespace mirandel::shell
