#pragma once
// A paper's full text for the reading view: a legal open-access PDF found through Unpaywall,
// else the publisher's page read in the hidden reader window; sign-ins to publishers in the
// docked browser (or, without one, in the reader window itself); opening a paper's source;
// and a file the user downloaded by hand bound to a saved paper.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/answers.h"
#include "api/docked_browser.h"
#include "api/reader_window.h"
#include "api/web_window.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/timed_cache.h"

namespace mirandel::api {

// Runs in the reader window's page; answers {title, text, page_state}.
extern const char* const READER_EXTRACT_SCRIPT;

class FulltextService {
 public:
  struct Options {
    std::string unpaywall_url;    // base address of the Unpaywall API
    std::string unpaywall_email;  // contact address sent with every lookup
    // Monotonic seconds, for the caches' ages.
    std::function<double()> clock = nullptr;
    // How long a publisher page may take to load, and the pause between script runs while
    // a page fills in its content late.
    double page_load_seconds = 30.0;
    double script_pause_seconds = 0.8;
  };

  // `docked` may be null: this shell has no browser panel.
  FulltextService(std::shared_ptr<http::HttpClient> http, std::shared_ptr<DockedBrowser> docked,
                  std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window,
                  Options options);
  FulltextService(const FulltextService&) = delete;
  FulltextService& operator=(const FulltextService&) = delete;

  // Start-up hands over the reader window once; without one every fetch answers that the
  // reader is not ready.
  void attach_reader_window(std::shared_ptr<ReaderWindow> window);

  Json fetch_paper_fulltext(const std::string& url, const std::string& doi = "");
  Json check_oa_status(const std::string& doi);
  Json open_paper_source(const std::string& url);
  Json open_reader_login(const std::string& url);
  Json close_reader_login();
  // Asks for one file, copies it into the paper's course (else the project's first course),
  // binds it to the paper as its full text and extracts its text.
  Json pick_and_attach_paper_file(const std::string& project_id, const std::string& paper_id);

 private:
  enum class LoginWindow { None, Reader, Docked };
  // The sign-in in progress. Shared with the panel's close listener, which may outlive this
  // service and run on the window toolkit's thread, so it has a lock of its own and never
  // waits for a fetch.
  struct SignIn {
    std::mutex mutex;
    bool active = false;
    LoginWindow window = LoginWindow::None;
  };
  struct Candidate {
    std::string url;
    std::string kind;  // "open_access" or "publisher"
  };

  std::optional<Json> fetch_open_pdf(const std::string& url);
  Json read_in_reader(ReaderWindow& window, const std::string& url);
  Json try_candidate(ReaderWindow& window, const Candidate& candidate, bool& yielded);
  std::shared_ptr<ReaderWindow> reader() const;
  void clear_loaded();
  bool wait_loaded(double seconds);
  double now() const;

  std::shared_ptr<http::HttpClient> http_;
  std::shared_ptr<DockedBrowser> docked_;
  std::shared_ptr<WorkspaceEnvelope> envelope_;
  std::shared_ptr<WindowSlot> main_window_;
  Options options_;

  // Serialises every use of the reader window and every change of the sign-in; a fetch holds
  // it for its whole candidate loop.
  std::recursive_mutex reader_lock_;
  mutable std::mutex window_mutex_;  // guards reader_window_
  std::shared_ptr<ReaderWindow> reader_window_;
  std::shared_ptr<SignIn> sign_in_ = std::make_shared<SignIn>();

  std::mutex loaded_mutex_;
  std::condition_variable loaded_changed_;
  bool reader_loaded_ = false;

  std::mutex fulltext_cache_lock_;
  TimedCache fulltext_cache_;
  std::mutex oa_cache_lock_;
  TimedCache oa_cache_;
};

}  // namespace mirandel::api
