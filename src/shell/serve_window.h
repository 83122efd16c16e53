#pragma once
// The window of `mirandel-cli serve`: the page runs in a browser, so pushes travel to it as
// server-sent events, and file dialogs answer from what the browser uploaded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/web_window.h"
#include "shell/headless_window.h"

namespace mirandel::shell {

// `bytes` random bytes from the system's generator, as lowercase hexadecimal.
std::string random_hex(size_t bytes);

// A file's name as the browser sent it, made safe to create in an upload folder: the base
// name only, no leading dots, no control characters, at most MAX_UPLOAD_NAME_BYTES bytes
// (cut at a code point, keeping a short extension); "upload" when nothing is left.
inline constexpr size_t MAX_UPLOAD_NAME_BYTES = 180;
std::string sanitise_upload_name(std::string_view name);

// The files this server received (and the paths its save dialogs handed out), each in a
// fresh random subfolder of one folder that belongs to this run.
class ServeUploads {
 public:
  explicit ServeUploads(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // Creates a fresh subfolder (owner only) and returns the path of `name` (sanitised) in it.
  // Throws std::filesystem::filesystem_error when the folder cannot be created.
  std::filesystem::path new_file_path(std::string_view name);
  // Makes `path` (from new_file_path) acceptable as a dialog answer.
  void add(const std::filesystem::path& path);
  // Removes a failed upload and its subfolder.
  void discard(const std::filesystem::path& path);
  // True when `path` was added and is a regular file now.
  bool is_uploaded(const std::string& path) const;
  // Remembers `path` (from new_file_path) as handed out by a save dialog: what the program
  // writes there may be downloaded.
  void add_saved(const std::filesystem::path& path);
  // True when a save dialog handed out exactly `path`. Only such a file is ever downloaded.
  bool is_saved(const std::string& path) const;
  // Removes the whole folder of this run.
  void remove_all();

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::set<std::string> added_;
  std::set<std::string> saved_;
};

// One browser's event stream: the pushes waiting to be sent to it. A listener that falls
// more than MAX_PENDING_BYTES behind is closed, so a stalled client cannot grow the queue.
class PushListener {
 public:
  static constexpr size_t MAX_PENDING_BYTES = 16 * 1024 * 1024;
  enum class Next { Event, Idle, Closed };

  // Waits up to `timeout` for the next event's text (a complete "event: ...\n\n" block).
  Next wait(std::string& event, std::chrono::milliseconds timeout);
  void close();
  // Queues an event; false when the listener is closed (or just closed for lagging).
  bool offer(const std::string& event);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;
  size_t pending_bytes_ = 0;
  bool closed_ = false;
};

class ServeWindow : public WindowWithoutDisplay {
 public:
  // `chosen` non-empty or `cancel` true: every dialog answers as in the headless driver.
  // Otherwise each call's own answer (CallDialogs) answers its open dialogs, and a save
  // dialog answers with a new path in `uploads`.
  ServeWindow(std::vector<std::string> chosen, bool cancel, std::shared_ptr<ServeUploads> uploads);

  // Sets the open-dialog answer of the calls made on this thread while it lives: the paths,
  // or nothing (cancelled); and collects the paths its save dialogs hand out.
  class CallDialogs {
   public:
    explicit CallDialogs(std::optional<std::vector<std::string>> answer);
    ~CallDialogs();
    CallDialogs(const CallDialogs&) = delete;
    CallDialogs& operator=(const CallDialogs&) = delete;

    // The paths save dialogs handed out to the calls on this thread so far, in order.
    const std::vector<std::string>& saved_paths() const { return saved_; }

   private:
    friend class ServeWindow;
    std::optional<std::vector<std::string>> previous_;
    CallDialogs* outer_;
    std::vector<std::string> saved_;
  };

  // A new event stream; already closed once close_listeners ran.
  std::shared_ptr<PushListener> listen();
  // Closes every stream, now and for good (the server is stopping).
  void close_listeners();

  // Sends {"name", "payload"} as an event named "push" to every open stream.
  void push(const std::string& name, const Json& payload) override;

  void load_url(const std::string& url) override;
  std::string current_url() override;
  // There is no page on this side to run a script in.
  Json evaluate_script(const std::string&, double) override { return nullptr; }
  void run_script(const std::string&) override {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override;
  std::optional<std::string> save_file_dialog(const std::string& title, const std::string& suggested_name,
                                              const std::vector<api::FileFilter>& filters) override;

 private:
  std::vector<std::string> chosen_;
  bool cancel_;
  std::shared_ptr<ServeUploads> uploads_;
  std::mutex mutex_;
  std::string url_;
  std::vector<std::weak_ptr<PushListener>> listeners_;
  bool closed_ = false;
};

}  // namespace mirandel::shell
