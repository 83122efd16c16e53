/*
 * Shows native message boxes through GTK and plugs that into the program's dialog backend. On the
 * GTK thread the toolkit is started on demand, while other threads hand the box to the running
 * loop and wait until it is dismissed.
 */
#include "shell/gtk/message_box.h"

#include <gtk/gtk.h>

#include "shell/gtk/ui_thread.h"
#include "shell/native_dialog.h"

namespace mirandel::shell::gtk {

namespace {

void run_box(const std::string& message, const std::string& title, bool fatal) {
  // Passing the text through "%s" keeps a percent sign in it literal.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, fatal ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), "好", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace

bool show_message_box(const std::string& message, const std::string& title, bool fatal) {
  if (on_ui_thread()) {
    if (!init_toolkit()) return false;
    run_box(message, title, fatal);
    return true;
  }
  // Without a running loop, call() would wait forever.
  if (!toolkit_ready() || !loop_running()) return false;
  call([&] { run_box(message, title, fatal); });
  return true;
}

void install_message_box_backend() { set_native_dialog_backend(show_message_box); }

}  // namespace mirandel::shell::gtk
