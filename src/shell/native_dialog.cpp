/*
 * Shows a message through the back end registered at run time; without one, or when it returns
 * false, the message goes to standard error without its title, line breaks turned into spaces.
 */
#include "shell/native_dialog.h"

#include <iostream>
#include <mutex>

namespace mirandel::shell {

namespace {

std::mutex backend_mutex;
DialogBackend dialog_backend;

}  // namespace

void set_native_dialog_backend(DialogBackend backend) {
  std::lock_guard<std::mutex> lock(backend_mutex);
  dialog_backend = std::move(backend);
}

void show_native_dialog(const std::string& message, const std::string& title, bool fatal) {
  DialogBackend backend;
  {
    // Only the copy is made under the lock. The box blocks, so holding the lock during the call
    // would stall other threads and deadlock a back end that registers another.
    std::lock_guard<std::mutex> lock(backend_mutex);
    backend = dialog_backend;
  }
  if (backend && backend(message, title, fatal)) return;
  std::string line = message;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::cerr << line << std::endl;
}

void show_native_error(const std::string& message) { show_native_dialog(message, "Mirandel", true); }

}  // namespace mirandel::shell
