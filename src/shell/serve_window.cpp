/*
 * Backs the browser-served window: it tracks the files a run received or handed out, queues pushes
 * for connected browsers, and answers file dialogs without showing any. A push becomes one event
 * text that is offered to each listener's queue, and wait takes it out again. Open dialogs answer
 * from fixed paths or from what a CallDialogs set for the current thread; save dialogs create a
 * path in the upload folder and record it there. The window's mutex may be held while a listener's
 * is taken, so a listener must not call back into the window under its own lock.
 */
#include "shell/serve_window.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/private_folder.h"
#include "core/text.h"

namespace mirandel::shell {

namespace fs = std::filesystem;

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t filled = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // runs until the buffer is full.
  while (filled < bytes) {
    ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : raw) {
    // High half first: the byte 0xAF becomes "af", so 12 bytes give 24 characters.
    hex.push_back(DIGITS[c >> 4]);
    hex.push_back(DIGITS[c & 0xf]);
  }
  return hex;
}

namespace {

// The longest prefix of `cps` that fits in `max_bytes` of UTF-8.
std::string encode_within(std::u32string_view cps, size_t max_bytes) {
  std::string out;
  for (char32_t cp : cps) {
    std::string one;
    text::append_utf8(one, cp);
    // The size is tested before appending, so a character is never split: with a limit of 4, two
    // 3-byte characters give only the first.
    if (out.size() + one.size() > max_bytes) break;
    out += one;
  }
  return out;
}

}  // namespace

std::string sanitise_upload_name(std::string_view name) {
  // Both separators count, whatever system the browser runs on: `C:\docs\a.pdf` becomes `a.pdf`.
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::u32string kept;
  for (char32_t cp : text::decode(text::to_valid_utf8(name))) {
    if (cp < 0x20 || cp == 0x7f) continue;
    // Applies only until the first character is kept, so ` ..a.b` becomes `a.b`, and `..` ends up
    // empty and is named "upload".
    if (kept.empty() && (cp == U'.' || text::is_space(cp))) continue;
    kept.push_back(cp);
  }
  std::string whole = text::trim(text::encode(kept));
  if (whole.empty()) return "upload";
  if (whole.size() <= MAX_UPLOAD_NAME_BYTES) return whole;
  std::u32string cps = text::decode(whole);
  size_t dot = cps.find_last_of(U'.');
  std::u32string_view extension;
  // The 16 code points include the dot; a longer ending is cut as part of the stem. At 4 bytes
  // each they take at most 64 bytes, so the subtraction below cannot wrap.
  if (dot != std::u32string::npos && dot > 0 && cps.size() - dot <= 16)
    extension = std::u32string_view(cps).substr(dot);
  std::string ext = text::encode(extension);
  std::u32string_view stem = std::u32string_view(cps).substr(0, cps.size() - extension.size());
  // For 200 ASCII letters plus ".pdf", the stem is cut to 176 bytes and the result is exactly 180.
  return encode_within(stem, MAX_UPLOAD_NAME_BYTES - ext.size()) + ext;
}

ServeUploads::ServeUploads(fs::path root) : root_(std::move(root)) {}

// On return only the folder exists: the file is not created, and the path is unknown to
// is_uploaded and is_saved until add or add_saved records it.
fs::path ServeUploads::new_file_path(std::string_view name) {
  std::error_code ec;
  create_private_directories(root_, ec);
  if (ec) throw fs::filesystem_error("upload folder not created", root_, ec);
  fs::permissions(root_, fs::perms::owner_all);
  fs::path folder = root_ / random_hex(12);
  // A fresh name that already exists means something else put it there: refuse.
  if (!fs::create_directory(folder)) {
    throw fs::filesystem_error("upload folder exists", folder, std::make_error_code(std::errc::file_exists));
  }
  fs::permissions(folder, fs::perms::owner_all);
  return folder / sanitise_upload_name(name);
}

void ServeUploads::add(const fs::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  added_.insert(path.string());
}

// Deletes the whole parent folder, so `path` must come from new_file_path, which gives each file a
// folder of its own. Errors while deleting are ignored.
void ServeUploads::discard(const fs::path& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    added_.erase(path.string());
  }
  std::error_code ec;
  fs::remove_all(path.parent_path(), ec);
}

bool ServeUploads::is_uploaded(const std::string& path) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!added_.count(path)) return false;
  }
  std::error_code ec;
  // symlink_status does not follow a link, so a link put at the path gives false, as does a
  // missing file.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

void ServeUploads::add_saved(const fs::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  saved_.insert(path.string());
}

// Looks only at the record, not the disk: the answer is true even before the program has written
// the file.
bool ServeUploads::is_saved(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return saved_.count(path) > 0;
}

void ServeUploads::remove_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  added_.clear();
  saved_.clear();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

PushListener::Next PushListener::wait(std::string& event, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return closed_ || !pending_.empty(); });
  // Closing wins over queued events. `event` is left as it was unless Event is returned.
  if (closed_) return Next::Closed;
  if (pending_.empty()) return Next::Idle;
  event = std::move(pending_.front());
  pending_.pop_front();
  // The text has been moved into `event`, whose size is what offer added for it.
  pending_bytes_ -= event.size();
  return Next::Event;
}

void PushListener::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    pending_.clear();
    pending_bytes_ = 0;
  }
  // Wakes a thread blocked in wait, which then returns Closed at once instead of sitting out its
  // timeout.
  changed_.notify_all();
}

bool PushListener::offer(const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // Reaching the limit exactly is still accepted; a single event above 16 MiB closes even an
    // empty listener.
    if (pending_bytes_ + event.size() <= MAX_PENDING_BYTES) {
      pending_.push_back(event);
      pending_bytes_ += event.size();
      changed_.notify_all();
      return true;
    }
  }
  // Called after the block has released the mutex, because close locks the same one and it is not
  // recursive.
  close();
  return false;
}

namespace {
// Kept per thread, so calls handled on different threads at the same time do not see each other's
// answers.
thread_local std::optional<std::vector<std::string>> call_dialog_answer;
thread_local ServeWindow::CallDialogs* current_call = nullptr;
}  // namespace

// Saves the surrounding answer and call so that scopes can nest; they must end in reverse order,
// on the thread that created them.
ServeWindow::CallDialogs::CallDialogs(std::optional<std::vector<std::string>> answer)
    : previous_(std::move(call_dialog_answer)), outer_(current_call) {
  call_dialog_answer = std::move(answer);
  current_call = this;
}

ServeWindow::CallDialogs::~CallDialogs() {
  call_dialog_answer = std::move(previous_);
  current_call = outer_;
}

ServeWindow::ServeWindow(std::vector<std::string> chosen, bool cancel, std::shared_ptr<ServeUploads> uploads)
    : chosen_(std::move(chosen)), cancel_(cancel), uploads_(std::move(uploads)) {}

std::shared_ptr<PushListener> ServeWindow::listen() {
  auto listener = std::make_shared<PushListener>();
  std::lock_guard<std::mutex> lock(mutex_);
  // Testing the flag and adding to the list happen under one lock, so no stream can slip in after
  // close_listeners has taken the list. The window keeps only a weak pointer: the caller's pointer
  // keeps the stream alive.
  if (closed_) {
    listener->close();
  } else {
    listeners_.push_back(listener);
  }
  return listener;
}

void ServeWindow::close_listeners() {
  std::vector<std::weak_ptr<PushListener>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    listeners.swap(listeners_);
  }
  for (const auto& weak : listeners) {
    if (auto listener = weak.lock()) listener->close();
  }
}

void ServeWindow::push(const std::string& name, const Json& payload) {
  if (!api::is_push_name(name)) {
    log::error("push refused: not a plain name: " + log::field(name));
    return;
  }
  Json data = Json::object();
  data["name"] = name;
  data["payload"] = payload;
  // Compact JSON has no line breaks, so the whole value fits one data line.
  const std::string event = "event: push\ndata: " + dump_compact(data) + "\n\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // Sending also tidies the list: streams that are gone, closed or too far behind are dropped
  // here.
  std::erase_if(listeners_, [&](const std::weak_ptr<PushListener>& weak) {
    auto listener = weak.lock();
    return !listener || !listener->offer(event);
  });
}

void ServeWindow::load_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_ = url;
}

std::string ServeWindow::current_url() {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

std::optional<std::vector<std::string>> ServeWindow::open_file_dialog(const std::string&,
                                                                      const std::vector<api::FileFilter>&,
                                                                      bool multiple) {
  // Fixed answers from the constructor take precedence over the thread's own. That one is copied,
  // not used up, so a second open dialog in the same call gets the same paths.
  const bool scripted = cancel_ || !chosen_.empty();
  std::optional<std::vector<std::string>> answer = scripted ? std::optional(chosen_) : call_dialog_answer;
  if (cancel_ || !answer || answer->empty()) return std::nullopt;
  // Shrinks only, since an empty answer has already returned above.
  if (!multiple) answer->resize(1);
  return answer;
}

std::optional<std::string> ServeWindow::save_file_dialog(const std::string&, const std::string& suggested_name,
                                                         const std::vector<api::FileFilter>&) {
  if (cancel_) return std::nullopt;
  if (!chosen_.empty()) return chosen_.front();
  try {
    fs::path path = uploads_->new_file_path(suggested_name);
    // Recorded twice: add lets the file pass is_uploaded once it is written, and add_saved lets it
    // be downloaded.
    uploads_->add(path);
    uploads_->add_saved(path);
    if (current_call) current_call->saved_.push_back(path.string());
    return path.string();
  } catch (const fs::filesystem_error& error) {
    log::error(std::string("save dialog: no upload folder: ") + error.what());
    return std::nullopt;
  }
}

}  // namespace mirandel::shell
