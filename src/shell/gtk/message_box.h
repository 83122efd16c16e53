#pragma once
#include <string>

namespace mirandel::shell::gtk {

// A blocking GTK message box without owner window: the information icon, or the error icon
// when `fatal`. False when GTK cannot show it (no display, or called from another thread
// while no window loop runs), so the caller falls back to standard error.
bool show_message_box(const std::string& message, const std::string& title, bool fatal);

// Makes show_native_dialog use show_message_box.
void install_message_box_backend();

}  // namespace mirandel::shell::gtk
