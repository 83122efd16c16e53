// mirandel: the desktop program. Start-up runs on the main thread, which then runs the GTK
// window loop until the main window closes.
#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "core/private_folder.h"
#include "core/settings.h"
#include "core/version.h"
#include "shell/crash_log.h"
#include "shell/data_folder_move.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/browser_panel.h"
#include "shell/gtk/gtk_web_window.h"
#include "shell/gtk/lazy_web_window.h"
#include "shell/gtk/message_box.h"
#include "shell/gtk/page_scheme.h"
#include "shell/gtk/portal_window.h"
#include "shell/gtk/reader_window.h"
#include "shell/gtk/ui_thread.h"
#include "shell/gtk/web_profile.h"
#include "shell/instance_lock.h"
#include "shell/native_dialog.h"
#include "shell/page_address.h"
#include "shell/startup.h"

namespace {

namespace fs = std::filesystem;
namespace gtk = mirandel::shell::gtk;
using namespace mirandel::shell;

const char* const APP_TITLE = "Mirandel";
const char* const ALREADY_RUNNING = "客户端已经在运行，请先使用现有窗口。";
const char* const PAGE_MISSING = "程序文件不完整：找不到 web/index.html";
const char* const LOOP_FAILED = "软件无法启动 macOS 图形界面，请重新打开应用或查看运行日志。";
constexpr auto FORCED_EXIT_DELAY = std::chrono::milliseconds(3000);

// Stops the AI service, ends the loop, and makes sure the process ends even when a worker
// thread or a nested dialog loop does not.
void on_main_window_closed() {
  try {
    stop_owned_backend();
  } catch (...) {
  }
  gtk::quit_loop();
  try {
    std::thread([] {
      std::this_thread::sleep_for(FORCED_EXIT_DELAY);
      _exit(0);
    }).detach();
  } catch (...) {
  }
}

// The web engine the page runs on is the runtime the app information names.
std::string web_engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

constexpr const char* USAGE =
    "usage: mirandel [--help] [--version]\n"
    "Starts the Mirandel desktop program. Its data folder is KorvaneDesktop in LOCALAPPDATA when\n"
    "that is set, else in $XDG_DATA_HOME or ~/.local/share.\n"
    "  -h, --help   show this help and exit\n"
    "  --version    print the version and exit\n";

// The command line: nothing but these two is taken. -1 to go on with the start, else the
// exit code.
int read_command_line(int argc, char** argv) {
  if (argc < 2) return -1;
  std::string option = argv[1];
  if (argc == 2 && option == "--version") {
    std::cout << "mirandel " << mirandel::APP_VERSION << std::endl;
    return 0;
  }
  if (argc == 2 && (option == "--help" || option == "-h")) {
    std::cout << USAGE;
    return 0;
  }
  std::cerr << USAGE;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = read_command_line(argc, argv); code >= 0) return code;
  // The window's class, which desktops match to mirandel.desktop.
  g_set_prgname("mirandel");
  // Before GTK starts: the GPU buffer path costs memory and fails on machines without a GPU.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk::mark_ui_thread();
  gtk::install_message_box_backend();

  // Before anything takes a lock on it or writes there: the folder of earlier versions moves
  // to its new place, then the data folder and what an older build left in it become the
  // owner's alone.
  DataFolderMoveOutcome moved = move_legacy_data_folder();
  mirandel::secure_data_directory();
  fs::path crash_log = setup_crash_logging();
  if (!moved.warning.empty()) mirandel::log::warning(moved.warning);

  switch (acquire_single_instance(mirandel::data_directory())) {
    case InstanceLock::Acquired:
      break;
    case InstanceLock::AlreadyRunning:
      show_native_dialog(ALREADY_RUNNING, APP_TITLE);
      return 0;
    case InstanceLock::Unavailable:
      show_native_error(LOCK_UNAVAILABLE_MESSAGE);
      return 1;
  }

  auto backend_client = ensure_local_backend();
  auto api = build_desktop_api(backend_client, crash_log, web_engine_version());

  fs::path web_root = mirandel::program_root() / "web";
  std::error_code ec;
  if (!fs::is_regular_file(web_root / "index.html", ec)) {
    show_native_error(PAGE_MISSING);
    stop_owned_backend();
    return 1;
  }

  if (!gtk::init_toolkit()) {
    show_native_error(LOOP_FAILED);
    stop_owned_backend();
    return 1;
  }

  // The disk cache is cleared before the web context exists, because the engine holds it
  // open from then on.
  gtk::clear_web_cache(mirandel::data_directory());
  WebKitWebContext* context = gtk::create_persistent_web_context(mirandel::data_directory());
  gtk::register_page_scheme(context, web_root);

  gtk::WindowOptions main_options;
  main_options.title = APP_TITLE;
  main_options.width = 1100;
  main_options.height = 720;
  main_options.min_width = 850;
  main_options.min_height = 600;
  main_options.resizable = true;
  main_options.background = "#F4F7FB";
  WebKitUserContentManager* main_content = webkit_user_content_manager_new();
  auto main_window = std::make_shared<gtk::GtkWebWindow>(context, main_content, main_options);
  api->attach_main_window(main_window);

  // Outside sites the user reads or signs in to have a profile of their own, without our
  // scheme; the docked browser and the reader window share it, so a sign-in in the panel
  // serves later reads.
  WebKitWebContext* outside_context = gtk::create_outside_web_context(mirandel::data_directory());
  api->attach_browser_panel(
      std::make_shared<gtk::BrowserPanel>(*main_window, outside_context, mirandel::setting("browser_home_url")));

  // The page loads only once the bridge is in place, so its first script can call.
  auto bridge = std::make_shared<gtk::Bridge>(api);
  bridge->attach(*main_window, main_content);
  g_object_unref(main_content);
  main_window->load_url(PAGE_ADDRESS);
  main_window->show();

  api->attach_portal_window(
      std::make_shared<gtk::PortalWindow>(std::make_shared<gtk::LazyWebWindow>(context, gtk::portal_window_options())));

  // Nothing is built until the reader is first used: each web view costs a web process, tens
  // of megabytes and part of the start-up time.
  api->attach_reader_window(std::make_shared<gtk::ReaderWindow>(
      std::make_shared<gtk::LazyWebWindow>(outside_context, gtk::reader_window_options())));

  main_window->on_closed(on_main_window_closed);

  gtk::run_loop();

  stop_owned_backend();
  _exit(0);
}
