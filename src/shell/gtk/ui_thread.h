#pragma once
// The GTK thread: the process's main thread, which initialises GTK and later runs the window
// loop. Every GTK and WebKit call happens there; other threads post work to it.
#include <functional>
#include <future>
#include <type_traits>

namespace mirandel::shell::gtk {

// Records the calling thread as the GTK thread. Called first thing in main().
void mark_ui_thread();
bool on_ui_thread();

// Initialises GTK on the GTK thread, once; false when no display can be opened (later calls
// give the same answer). From another thread: whether GTK is already initialised.
bool init_toolkit();
bool toolkit_ready();

// Whether the window loop runs (between run_loop's start and its end).
bool loop_running();
// Runs the window loop until quit_loop(); returns when it has ended.
void run_loop();
// Ends the window loop; callable from any thread.
void quit_loop();

// Runs `work` on the GTK thread: at once when called there, else at the loop's next turn.
void post(std::function<void()> work);

// Runs `work` on the GTK thread and waits for its result. Must not be called from another
// thread while the loop is not running (nothing would run the work).
template <typename Work>
auto call(Work work) -> std::invoke_result_t<Work> {
  using Result = std::invoke_result_t<Work>;
  if (on_ui_thread()) return work();
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  post([done, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      work();
      done->set_value();
    } else {
      done->set_value(work());
    }
  });
  return result.get();
}

}  // namespace mirandel::shell::gtk
