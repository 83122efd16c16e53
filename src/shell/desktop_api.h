#pragma once
// DesktopApi is the one object through which the page does everything beyond drawing. The
// page calls its exposed methods by name with positional JSON arguments (method_table.cpp
// lists them) and gets one JSON object back: the result envelope, with `ok` and `message`,
// `projects` after every workspace change, and method-specific keys.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_project_history_store.h"
#include "ai/backend_client.h"
#include "ai/chat_transcript_store.h"
#include "core/errors.h"
#include "core/json.h"
#include "research/research_session_store.h"
#include "search/favorites_store.h"
#include "search/history_store.h"
#include "search/search_coordinator.h"
#include "shell/web_window.h"
#include "workspace/workspace_store.h"

namespace mirandel::shell {

// A flag a running job polls to learn that the user asked it to stop.
class CancelFlag {
 public:
  void set() { flag_.store(true); }
  bool is_set() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};

// A one-shot event that threads can wait for (the reader window's page-loaded signal).
class EventFlag {
 public:
  void set();
  void clear();
  bool is_set();
  bool wait(double timeout_seconds);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A map key -> (creation time in monotonic seconds, value), kept in insertion order so that
// among equal times the entry stored first is evicted first.
using TimedCache = std::vector<std::pair<std::string, std::pair<double, Json>>>;

class DesktopApi {
 public:
  DesktopApi(std::shared_ptr<search::SearchCoordinator> adapter, std::shared_ptr<search::HistoryStore> history,
             std::shared_ptr<search::FavoritesStore> favorites,
             std::shared_ptr<workspace::WorkspaceStore> workspace = nullptr,
             std::shared_ptr<ai::BackendClient> backend_client = nullptr,
             std::shared_ptr<research::ResearchSessionStore> research_sessions = nullptr,
             std::shared_ptr<ai::AIProjectHistoryStore> ai_project_history = nullptr,
             std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts = nullptr);

  // Calls an exposed method (or, with `include_internal`, also the methods only the headless
  // driver may reach). Throws std::out_of_range for a name that is not reachable. Errors the
  // method does not expect propagate: the caller reports the call as failed.
  Json call(const std::string& method, const Json& args, bool include_internal = false);
  // The exposed names, in order.
  static std::vector<std::string> exposed_method_names();
  static bool is_exposed(const std::string& method);

  void attach_main_window(std::shared_ptr<WebWindow> window);
  void attach_reader_window(std::shared_ptr<WebWindow> window);

  // --- Core ---
  Json initialize();
  Json get_projects();
  Json _public_projects(const Json& projects);
  Json _public_projects();
  // Runs a workspace change and shapes its answer; validation and input/output errors
  // become ok false with their text (or "本地数据保存失败" when it is empty).
  Json _workspace_change(const std::function<Json()>& operation, const std::string& success_message);
  // Drops entries at least `ttl_seconds` old, then the oldest beyond `max_entries`.
  static void _trim_timed_cache(TimedCache& cache, double now, double ttl_seconds, size_t max_entries);

  // --- Projects and courses ---
  Json create_project(const Json& name);
  Json rename_project(const Json& project_id, const Json& name);
  Json delete_project(const Json& project_id);
  Json create_course(const Json& project_id, const Json& name);
  Json rename_course(const Json& project_id, const Json& course_id, const Json& name);
  Json delete_course(const Json& project_id, const Json& course_id);

  // --- Course files and folders (course_files_api.cpp) ---
  // Opens the multi-file dialog on the main window and adds the chosen files to the course.
  Json add_course_files(const Json& project_id, const Json& course_id);
  Json create_folder(const Json& project_id, const Json& course_id, const Json& name);
  Json rename_folder(const Json& project_id, const Json& course_id, const Json& folder_id, const Json& name);
  Json delete_folder(const Json& project_id, const Json& course_id, const Json& folder_id);
  // A null folder id moves the file to the unsorted area.
  Json move_file_to_folder(const Json& project_id, const Json& course_id, const Json& file_id, const Json& folder_id);
  Json delete_course_file(const Json& project_id, const Json& course_id, const Json& file_id);
  Json unlink_course_file(const Json& project_id, const Json& course_id, const Json& file_id);

  // --- Notes and tags (notes_api.cpp) ---
  Json add_course_note(const Json& project_id, const Json& course_id, const Json& title, const Json& body,
                       const Json& note_type, const Json& source);
  Json update_course_note(const Json& project_id, const Json& course_id, const Json& note_id, const Json& title,
                          const Json& body);
  Json update_note_tags(const Json& project_id, const Json& course_id, const Json& note_id, const Json& tags);
  Json delete_course_note(const Json& project_id, const Json& course_id, const Json& note_id);

  // --- Flashcards (flashcards_api.cpp) ---
  Json add_flashcard(const Json& project_id, const Json& course_id, const Json& front, const Json& back);
  Json delete_flashcard(const Json& project_id, const Json& course_id, const Json& card_id);
  Json review_flashcard(const Json& project_id, const Json& course_id, const Json& card_id, const Json& remembered,
                        const Json& review_token);
  // Local generation from notes, parsed files or paper abstracts; `generated` counts the cards.
  Json generate_flashcards(const Json& project_id, const Json& course_id, const Json& source);

  // --- Study tasks and glossary terms (tasks_terms_api.cpp) ---
  Json add_task(const Json& project_id, const Json& course_id, const Json& title, const Json& due_date);
  Json toggle_task(const Json& project_id, const Json& course_id, const Json& task_id);
  Json delete_task(const Json& project_id, const Json& course_id, const Json& task_id);
  Json add_term(const Json& project_id, const Json& course_id, const Json& term, const Json& definition);
  Json delete_term(const Json& project_id, const Json& course_id, const Json& term_id);

  // --- Mind map (mind_map_api.cpp) ---
  Json add_mind_map_node(const Json& project_id, const Json& course_id, const Json& title, const Json& parent_id,
                         const Json& node_kind);
  Json rename_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id, const Json& title);
  Json move_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id, const Json& parent_id,
                          const Json& before_id, const Json& after_id);
  Json delete_mind_map_node(const Json& project_id, const Json& course_id, const Json& node_id);
  Json bootstrap_mind_map(const Json& project_id, const Json& course_id);

  // --- Reading lists: search history, favorites, default browser (reading_lists_api.cpp) ---
  Json get_history();
  Json clear_history();
  Json get_favorites();
  Json toggle_favorite(const Json& paper);
  Json set_reading_status(const Json& paper, const Json& status, const Json& progress = nullptr);
  Json open_url(const Json& url);
  Json open_login();

  // --- Research sessions and alerts (research_sessions_api.cpp) ---
  Json save_research_session(const Json& payload);
  Json get_research_sessions();
  Json load_research_session(const Json& session_id);
  Json delete_research_session(const Json& session_id);
  Json save_research_alert(const Json& payload);
  Json get_research_alerts();
  Json delete_research_alert(const Json& alert_id);

  // --- Paper search, DOI lookup and paper relations (search_api.cpp) ---
  // One search at a time: a second one answers kind "busy" at once. Every failure becomes an
  // answer with a `kind`; a search cancelled while it ran answers kind "cancelled".
  Json search(const Json& keyword, const Json& result_count = search::DEFAULT_SEARCH_RESULTS,
              const Json& sort = "relevance", const Json& source = "auto");
  // Sets the running search's cancel flag; never waits for the search.
  Json cancel_search();
  // Resolves up to 30 DOIs or DOI resolver links through Crossref; runs beside a search.
  Json lookup_dois(const Json& values);
  // Refuses a paper without title (code "INVALID_PAPER"); otherwise the relation graph as
  // fetched. A null limit means the default of 8.
  Json get_paper_relations(const Json& paper, const Json& limit = 8);

  // Collaborators.
  std::shared_ptr<search::SearchCoordinator> adapter;
  std::shared_ptr<search::HistoryStore> history;
  std::shared_ptr<search::FavoritesStore> favorites;
  std::shared_ptr<workspace::WorkspaceStore> workspace;
  std::shared_ptr<ai::BackendClient> backend_client;
  std::shared_ptr<research::ResearchSessionStore> research_sessions;
  std::shared_ptr<ai::AIProjectHistoryStore> ai_project_history;
  std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts;

  // State kept for the feature methods. None of it is persisted.
  std::shared_ptr<WebWindow> main_window;
  std::mutex _request_lock;  // taken without waiting: one paper search at a time
  std::mutex _search_state_lock;
  std::shared_ptr<CancelFlag> _active_search_cancel;
  TimedCache _oa_cache;
  std::mutex _oa_cache_lock;
  std::shared_ptr<WebWindow> reader_window;
  EventFlag reader_loaded;
  std::recursive_mutex _reader_lock;
  bool _reader_login_active = false;
  std::recursive_mutex _browser_lock;
  long long _browser_request_id = 0;
  std::string _browser_url;
  bool _browser_docked = false;
  std::shared_ptr<WebWindow> _login_window;
  TimedCache _fulltext_cache;
  std::mutex _fulltext_cache_lock;
  std::map<std::string, Json> _ai_project_jobs;
  std::recursive_mutex _ai_project_jobs_lock;
  std::map<std::string, Json> _chat_attachments;
  std::map<std::string, std::shared_ptr<CancelFlag>> _course_chat_cancel_events;
  std::recursive_mutex _course_chat_cancel_lock;

  static constexpr double FULLTEXT_CACHE_TTL = 900;
  static constexpr size_t FULLTEXT_CACHE_MAX = 12;
  static constexpr double OA_CACHE_TTL = 3600;
  static constexpr size_t OA_CACHE_MAX = 128;
};

// The answer of a method whose feature is not in this build yet.
Json not_available_answer(const std::string& method);

}  // namespace mirandel::shell
