/*
 * Ties GTK work to one recorded thread and tracks whether the toolkit and its loop are up. Other
 * threads reach GTK through post(), which queues a heap-allocated function that the loop runs and
 * frees.
 */
#include "shell/gtk/ui_thread.h"

#include <gtk/gtk.h>

#include <atomic>
#include <clocale>
#include <thread>

namespace mirandel::shell::gtk {

namespace {

std::thread::id ui_thread_id;
// 0 not tried, 1 ready, -1 failed.
std::atomic<int> toolkit_state{0};
std::atomic<bool> running{false};

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  // Removing the source makes the work run once; keeping it would call a deleted function.
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_ui_thread() { ui_thread_id = std::this_thread::get_id(); }

bool on_ui_thread() { return std::this_thread::get_id() == ui_thread_id; }

bool init_toolkit() {
  // A failed first try leaves -1, so later calls return false without trying again.
  if (!on_ui_thread() || toolkit_state.load() != 0) return toolkit_ready();
  bool ok = gtk_init_check(nullptr, nullptr);
  // GTK adopts the user's locale; numbers written by the program keep a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  toolkit_state.store(ok ? 1 : -1);
  return ok;
}

bool toolkit_ready() { return toolkit_state.load() == 1; }

bool loop_running() { return running.load(); }

void run_loop() {
  running.store(true);
  gtk_main();
  running.store(false);
}

void quit_loop() {
  post([] {
    // gtk_main_quit needs a running loop, hence the level check.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void post(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

}  // namespace mirandel::shell::gtk
