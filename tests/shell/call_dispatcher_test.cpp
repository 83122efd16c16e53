// Page calls on the dispatcher's bounded pool: a burst of calls is answered in full without
// more threads than the cap, and calls that wait (a search, a file dialog) never hold up the
// short ones, cancel_search included. A failed call is worded for the person and logged.
#include "shell/call_dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "api/error_messages.h"
#include "core/errors.h"
#include "core/log.h"
#include "fakes/fake_search_provider.h"
#include "fakes/gated_search_provider.h"
#include "shell/headless_window.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::GatedSearchProvider;
using mirandel::testing::TempDir;

namespace {

// A window whose file dialog stays open until the test closes it.
class BlockingDialogWindow : public shell::HeadlessWindow {
 public:
  BlockingDialogWindow() : HeadlessWindow({}, true) {}
  // Announces that the dialog is open, then waits for close(). The wait releases the mutex, which
  // lets the test's thread read and set the flags. Only after that does the headless base class
  // give the answer.
  std::optional<std::vector<std::string>> open_file_dialog(const std::string& title,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return closed_; });
    return HeadlessWindow::open_file_dialog(title, filters, multiple);
  }
  // Returns at once if the dialog has already opened, since the flag stays set.
  void wait_until_open() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return opened_; });
  }
  // The flag stays set as well, so a dialog opened after this call would return without waiting.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // One condition serves both flags. Each waiter checks its own flag again, and notify_all reaches
  // them whichever one changed.
  std::condition_variable changed_;
  bool opened_ = false;
  bool closed_ = false;
};

// Collects the outcome of every dispatched call.
struct Outcomes {
  // Guards answers, which pool threads fill while the test waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, Json>> answers;

  // The callback keeps a pointer to this object, so the Outcomes must outlive every call it was
  // handed to.
  shell::CallDispatcher::Settle collector() {
    return [this](bool ok, std::string text) {
      std::lock_guard<std::mutex> lock(mutex);
      // A success carries JSON text and is parsed. A failure carries a plain sentence, which would
      // not parse and is stored as a JSON string.
      answers.emplace_back(ok, ok ? Json::parse(text) : Json(text));
      changed.notify_all();
    };
  }
  // False means that fewer than count calls were answered within 60 seconds. The tests read
  // answers without the lock only once the calls they expect have settled.
  bool wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() >= count; });
  }
};

struct DispatcherFixture : ::testing::Test {
  static constexpr size_t CAP = 8;
  TempDir dir;
  std::shared_ptr<GatedSearchProvider> slow =
      std::make_shared<GatedSearchProvider>(Json::array({mirandel::testing::usable_paper("Slow")}));
  std::shared_ptr<BlockingDialogWindow> window = std::make_shared<BlockingDialogWindow>();
  // Built by a lambda that runs at once, because the window has to be attached after construction.
  // It uses dir, slow and window, so those must be declared above it.
  std::shared_ptr<shell::DesktopApi> api = [this] {
    auto made = std::make_shared<shell::DesktopApi>(shell::DesktopApi::Collaborators{
        .search =
            std::make_shared<search::SearchCoordinator>(search::ProviderMap{{"slow", slow}}, "slow", "korvane", 0.0),
        .history = std::make_shared<search::HistoryStore>(50, dir / "history.json"),
        .favorites = std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"),
        .workspace = std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json")});
    made->attach_main_window(window);
    return made;
  }();
  // Declared last and so destroyed first, while the window, the provider and the folder still
  // exist.
  shell::CallDispatcher dispatcher{api, CAP, dir / "trace.jsonl"};
};

}  // namespace

TEST_F(DispatcherFixture, WaitingCallsNeverHoldUpShortOnes) {
  Outcomes slow_calls;
  dispatcher.dispatch("search", Json::array({"graphs", 10, "relevance", "slow"}), slow_calls.collector());
  dispatcher.dispatch("add_course_files", Json::array({"p", "c"}), slow_calls.collector());
  // Both calls must be inside their wait, each holding a thread, before the test goes on. If they
  // were still queued, the checks below would prove nothing.
  slow->wait_until_entered();
  window->wait_until_open();

  Outcomes cancel;
  dispatcher.dispatch("cancel_search", Json::array(), cancel.collector());
  ASSERT_TRUE(cancel.wait_for(1));
  // The answer arrives while the search is still held at its gate: cancelling only requests the
  // stop and does not wait for it.
  EXPECT_EQ(cancel.answers[0].second, (Json{{"ok", true}, {"cancelled", true}, {"message", "正在停止检索…"}}));

  // A burst far beyond the cap, while two threads still wait.
  const size_t burst = 1000;
  Outcomes short_calls;
  for (size_t i = 0; i < burst; ++i) {
    // Mixes three short methods in turn: of 1000 calls, 334 are get_history and 333 each are the
    // other two.
    const char* method = i % 3 == 0 ? "get_history" : i % 3 == 1 ? "get_favorites" : "initialize";
    dispatcher.dispatch(method, Json::array(), short_calls.collector());
  }
  ASSERT_TRUE(short_calls.wait_for(burst));
  for (const auto& [ok, answer] : short_calls.answers) {
    ASSERT_TRUE(ok);
    ASSERT_EQ(answer["ok"], true);
  }
  // 1003 calls were dispatched by now, and the pool may still not have grown beyond 8 threads.
  EXPECT_LE(dispatcher.pool().peak_thread_count(), CAP);
  // The search and the dialog are still waiting, so the whole burst was answered by the remaining
  // threads.
  EXPECT_TRUE(slow_calls.answers.empty());

  // Releases both waiting calls only after the burst has been checked.
  slow->open();
  window->close();
  ASSERT_TRUE(slow_calls.wait_for(2));
  for (const auto& [ok, answer] : slow_calls.answers) {
    ASSERT_TRUE(ok);
    // The two answers may come in either order, so they are told apart by their keys. Only the
    // search answer has "kind", and it is cancelled by the earlier call. The dialog ends without a
    // choice.
    if (answer.contains("kind"))
      EXPECT_EQ(answer["kind"], "cancelled");
    else
      EXPECT_EQ(answer["cancelled"], true);
  }
}

TEST_F(DispatcherFixture, AFailedCallIsReportedAndTraced) {
  Outcomes outcome;
  // The facade refuses a name that is not in the table; the dispatcher reports it as failed.
  dispatcher.dispatch("no_such_method", Json::array(), outcome.collector());
  ASSERT_TRUE(outcome.wait_for(1));
  EXPECT_FALSE(outcome.answers[0].first);
  EXPECT_EQ(outcome.answers[0].second, api::UNEXPECTED_ERROR_MESSAGE);
  // Recorded after the failed call has settled, because the checks below expect the failure on the
  // first line and the refusal on the second.
  dispatcher.trace_refused("get_projects", "unknown method");

  std::ifstream trace(dir / "trace.jsonl");
  std::string first, second;
  std::getline(trace, first);
  std::getline(trace, second);
  // Exact equality: a trace line holds the method and the error or refusal, and nothing else, such
  // as the arguments.
  EXPECT_EQ(Json::parse(first), (Json{{"method", "no_such_method"}, {"error", api::UNEXPECTED_ERROR_MESSAGE}}));
  EXPECT_EQ(Json::parse(second), (Json{{"method", "get_projects"}, {"refused", "unknown method"}}));
}

// An error no sentence was written for reaches the person as a plain sentence, and the log
// keeps its type and detail; an error that carries the person's sentence shows it.
TEST(CallOutcomes, UnexpectedErrorsAreLoggedAndWordedPlainly) {
  TempDir dir;
  mirandel::testing::ScopedEnv local_app_data{"LOCALAPPDATA", (dir / "local").string()};
  mirandel::testing::ScopedEnv home{"HOME", (dir / "home").string()};
  ASSERT_TRUE(log::install_file(dir / "app.log"));
  // Pairs what the opener throws with the sentence the person sees and the text the log must hold.
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string sentence;
    std::string logged;
  };
  const Case cases[] = {
      {"a fault of the program", [] { throw std::logic_error("opener state broken"); }, api::UNEXPECTED_ERROR_MESSAGE,
       "failed with std::logic_error: opener state broken"},
      {"an error of a type of its own", [] { throw std::out_of_range("index 7"); }, api::UNEXPECTED_ERROR_MESSAGE,
       "failed with std::out_of_range: index 7"},
      {"an error meant for the person", [] { throw ValidationError("默认程序不可用"); }, "默认程序不可用",
       "failed with mirandel::ValidationError: 默认程序不可用"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = std::make_shared<shell::DesktopApi>(shell::DesktopApi::Collaborators{
        .search = std::make_shared<search::SearchCoordinator>(),
        .history = std::make_shared<search::HistoryStore>(50, dir / "history.json"),
        .favorites = std::make_shared<search::FavoritesStore>(500, dir / "favorites.json"),
        .workspace = std::make_shared<workspace::WorkspaceStore>(dir / "workspace.json"),
        .open = [fail = c.fail](const std::string&) -> bool {
          // Throws in each case, so the return below is there only for the callback's signature.
          fail();
          return true;
        }});
    shell::CallDispatcher dispatcher{api, 2};
    Outcomes outcome;
    // open_url ends in the opener set above, so the error starts deep inside the call and has to
    // pass through the facade.
    dispatcher.dispatch("open_url", Json::array({"https://doi.org/10.1000/x"}), outcome.collector());
    ASSERT_TRUE(outcome.wait_for(1));
    EXPECT_FALSE(outcome.answers[0].first);
    EXPECT_EQ(outcome.answers[0].second, c.sentence);
    // The synchronous path (serve's) and the driver's answer the same.
    EXPECT_EQ(dispatcher.answer("open_url", Json::array({"https://doi.org/10.1000/x"})).text, c.sentence);
    shell::CallOutcome driven =
        shell::run_call(*api, "open_url", Json::array({"https://doi.org/10.1000/x"}), shell::Reach::Driver);
    EXPECT_FALSE(driven.ok);
    EXPECT_EQ(driven.text, c.sentence);
    // Looks for a part of the log, so whatever stands before the level does not matter. The type
    // must appear under its readable name, and even the error meant for the person is logged.
    EXPECT_NE(mirandel::testing::read_text(dir / "app.log").find("[ERROR] call open_url " + c.logged),
              std::string::npos)
        << mirandel::testing::read_text(dir / "app.log");
  }
}
