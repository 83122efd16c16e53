#pragma once
// WorkspaceStore keeps the learning space in one JSON document, workspace.json: an array of
// projects holding courses, papers, research tasks and evidence. Nothing is kept in memory
// between calls: every operation reads the whole file, changes it and writes it back whole
// under the store's re-entrant lock, rolling three backups and recovering from a damaged
// main file. Record families live in one source file each (projects_courses.cpp, ...).
//
// The main file is read in one of four states: missing (an empty workspace), unreadable
// (IoError with the user's message; nothing is ever written over it), damaged (not UTF-8,
// not JSON, nested too deep, null or not an array: its bytes are first kept aside as
// "workspace.json.damaged-<UTC time>", then the newest usable backup or an empty workspace
// stands in) or usable.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/staged_file.h"
#include "workspace/disk_steps.h"

struct stat;

namespace mirandel::workspace {

namespace fs = std::filesystem;

class WorkspaceStore {
 public:
  static constexpr int BACKUP_COUNT = 3;
  static constexpr size_t MAX_NAME_LENGTH = 80;

  // Both paths optional: the document defaults to default_path(), the sidecar folder to
  // "extractions" beside the document. Nothing is read or created here.
  explicit WorkspaceStore(fs::path path = {}, fs::path extraction_dir = {});

  static fs::path default_path();
  const fs::path& path() const { return path_; }
  const fs::path& extraction_dir() const { return extraction_dir_; }

  // The whole document, freshly read and normalised; changing it changes nothing on disk.
  // IoError(UNREADABLE_MESSAGE) when the file exists but cannot be read; IoError naming the
  // failed step when a damaged file cannot be kept aside.
  Json get_all();
  // Set when a read fell back to a backup or found the file damaged with no usable backup;
  // never cleared during the store's life.
  std::string last_restore_note();

  // Runs `read(const Json& doc)` on the current document under the store's lock, without
  // copying it; `read` must not keep references past its return.
  template <typename F>
  auto with_document(F&& read) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return read(static_cast<const Json&>(_current()));
  }
  // The same for the document as the last change wrote it (fields a fresh read would add
  // are not there yet): what that change's answer shows.
  template <typename F>
  auto with_written_document(F&& read) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return read(_as_written());
  }
  static constexpr const char* UNREADABLE_MESSAGE = "无法读取本地数据，请检查文件权限后重试";

  // Changes answer at most the id of the record they create or a count; callers read the
  // document itself through with_written_document or get_all.

  // Projects and courses.
  std::string create_project(const Json& name);
  void rename_project(const std::string& project_id, const Json& name);
  void delete_project(const std::string& project_id);
  std::string create_course(const std::string& project_id, const Json& name);
  void rename_course(const std::string& project_id, const std::string& course_id, const Json& name);
  void delete_course(const std::string& project_id, const std::string& course_id);

  // --- Extraction sidecars: saving and reading (extractions.cpp) ---
  static constexpr const char* DEFAULT_EXTRACTION_STATUS = "文字已提取（尚未 AI 分类）";
  // Writes the sidecar, drops a legacy embedded `extraction`, sets `ai_status` and `parsed_at`.
  // A failed sidecar write raises IoError and leaves the document unchanged.
  void save_file_extraction(const std::string& project_id, const std::string& course_id, const std::string& file_id,
                            const Json& extraction, const std::string& status = DEFAULT_EXTRACTION_STATUS);
  // The sidecar's extraction object, or null when the course has no such file or none is saved.
  // Ignores a legacy embedded extraction: callers honouring old records look there first.
  Json get_file_extraction(const std::string& project_id, const std::string& course_id, const std::string& file_id);
  // Raw helpers without the lock (export, import and reset call them directly). Writing is
  // atomic and raises IoError; reading never fails: any problem reads as null.
  void write_extraction_file(const std::string& file_id, const Json& extraction);
  Json read_extraction_file(const std::string& file_id) const;
  // Deletes every regular file of the sidecar folder; failures are ignored.
  void clear_extractions();

  // --- Replacing the whole workspace at once: import and reset of all data (replacement.cpp) ---
  // Empties (or creates) the folder beside the sidecar folder where the next sidecars are
  // prepared, and returns it.
  fs::path prepare_incoming_extractions();
  // Writes one sidecar, flushed, into that folder; only a record id may name one. IoError.
  void write_incoming_extraction(const std::string& file_id, const Json& extraction);
  // Under the lock, so no operation runs in between: the prepared folder takes the sidecar
  // folder's place and `document`, staged beside the document, replaces it; the old sidecars
  // are deleted afterwards. The current document is first settled as before any write (a
  // damaged one kept aside, an unreadable one refused with IoError); no backups are rolled.
  void replace_document_and_extractions(StagedFile& document);

  // --- Course files and folders (files_folders.cpp) ---
  // A course's files are managed copies in its folder "Courses/<course id>" beside the
  // document; each folder is a directory there and UNSORTED_DIRECTORY holds files in no folder.
  static constexpr const char* UNSORTED_DIRECTORY = "待分类";
  // Copies every given path that is an existing regular file not yet in the course into the
  // folder's directory (the unsorted area when no such folder exists); unreadable files are
  // skipped. Writes only when something was added. Returns how many files were added.
  int add_files(const std::string& project_id, const std::string& course_id, const std::vector<std::string>& paths,
                const std::optional<std::string>& folder_id = std::nullopt);
  std::string create_folder(const std::string& project_id, const std::string& course_id, const Json& name);
  void rename_folder(const std::string& project_id, const std::string& course_id, const std::string& folder_id,
                     const Json& name);
  // Moves the folder's managed files into the unsorted area, then removes the directory
  // except for anything a record still names.
  void delete_folder(const std::string& project_id, const std::string& course_id, const std::string& folder_id);
  // nullopt moves the file to the unsorted area.
  void move_file_to_folder(const std::string& project_id, const std::string& course_id, const std::string& file_id,
                           const std::optional<std::string>& folder_id);
  // Permanent: deletes the managed copy and the user's original file too.
  void delete_file(const std::string& project_id, const std::string& course_id, const std::string& file_id);
  // Removes the record and the managed copy; the user's own file stays.
  void unlink_file(const std::string& project_id, const std::string& course_id, const std::string& file_id);

  // --- Notes and tags (notes.cpp) ---
  std::string add_note(const std::string& project_id, const std::string& course_id, const Json& title, const Json& body,
                       const std::string& note_type = "manual", const Json& source = nullptr);
  void update_note(const std::string& project_id, const std::string& course_id, const std::string& note_id,
                   const Json& title, const Json& body);
  // At most 12 distinct tags of at most 30 characters; null clears them.
  void update_note_tags(const std::string& project_id, const std::string& course_id, const std::string& note_id,
                        const Json& tags);
  void delete_note(const std::string& project_id, const std::string& course_id, const std::string& note_id);

  // --- Flashcards and review scheduling (flashcards.cpp) ---
  static constexpr int DEFAULT_GENERATE_LIMIT = 30;
  static constexpr int MAX_REVIEW_HISTORY = 60;
  std::string add_flashcard(const std::string& project_id, const std::string& course_id, const Json& front,
                            const Json& back);
  // Confirmed AI drafts: at most the first 20, deduplicated by front, written in one change.
  // Returns how many cards were added.
  int add_flashcard_drafts(const std::string& project_id, const std::string& course_id, const Json& drafts);
  void delete_flashcard(const std::string& project_id, const std::string& course_id, const std::string& card_id);
  // A non-empty token equal to the card's last counted one changes nothing: a repeated
  // submission of the same review counts once.
  void review_flashcard(const std::string& project_id, const std::string& course_id, const std::string& card_id,
                        bool remembered, const Json& review_token = "");
  // Cards made locally from the course's notes, parsed files or paper abstracts; returns the
  // cards added by this call.
  Json generate_flashcards(const std::string& project_id, const std::string& course_id, const Json& source = "notes",
                           int limit = DEFAULT_GENERATE_LIMIT);
  // "notes", "files" or "papers"; anything else reads as "notes".
  static std::string flashcard_source_key(const Json& source);

  // --- Study tasks and glossary terms (tasks_terms.cpp) ---
  std::string add_task(const std::string& project_id, const std::string& course_id, const Json& title,
                       const Json& due_date = "");
  void toggle_task(const std::string& project_id, const std::string& course_id, const std::string& task_id);
  void delete_task(const std::string& project_id, const std::string& course_id, const std::string& task_id);
  std::string add_term(const std::string& project_id, const std::string& course_id, const Json& term,
                       const Json& definition);
  void delete_term(const std::string& project_id, const std::string& course_id, const std::string& term_id);

  // --- Course chat (chat_messages.cpp) ---
  // The compact copy of a course's chat in its record: the last 100 user and assistant
  // messages, texts, citations and sources cut short. The full transcript lives elsewhere.
  void save_chat_messages(const std::string& project_id, const std::string& course_id, const Json& messages);

  // --- Mind map (mind_map.cpp) ---
  // The map is a flat forest: every parent exists in the same course and no move can make a
  // cycle; the array's order is the order among siblings.
  std::string add_mind_map_node(const std::string& project_id, const std::string& course_id, const Json& title,
                                const std::string& parent_id = "", const Json& source = nullptr,
                                const std::string& node_kind = "branch");
  void rename_mind_map_node(const std::string& project_id, const std::string& course_id, const std::string& node_id,
                            const Json& title);
  void move_mind_map_node(const std::string& project_id, const std::string& course_id, const std::string& node_id,
                          const std::string& parent_id, const std::string& before_id = "",
                          const std::string& after_id = "");
  // Removes the node with all its descendants.
  void delete_mind_map_node(const std::string& project_id, const std::string& course_id, const std::string& node_id);
  // Only on an empty map: the course as root, its papers and then its notes as children.
  void bootstrap_mind_map(const std::string& project_id, const std::string& course_id);
  // Appends a classification (at most 12 categories of at most 20 points); all or nothing.
  void apply_classification(const std::string& project_id, const std::string& course_id, const Json& categories,
                            const std::string& provider);

  // --- Papers in projects and the access queue (papers.cpp) ---
  // Saves a copy of a search result in the project, tied to the course when `course_id` is not
  // empty. False, and nothing written, when the project already holds a paper with its key.
  bool add_paper(const std::string& project_id, const std::string& course_id, const Json& paper);
  // Queue items, research tasks, evidence and an attached file that mention the paper stay.
  void delete_paper(const std::string& project_id, const std::string& paper_id);
  // Marks the paper's full text as the course file `file_id` (any course of the project) and
  // every access-queue item linked to the paper as attached.
  void attach_paper_file(const std::string& project_id, const std::string& paper_id, const std::string& file_id);
  // Removes the paper's access-queue items; the paper stays.
  void dismiss_paper_access_item(const std::string& project_id, const std::string& paper_id);
  void clear_paper_access_queue(const std::string& project_id);

  // --- Research tasks and evidence (research_tasks.cpp) ---
  // An empty course id ties the task to no course; `papers` is cleaned to at most 8 references.
  std::string create_research_task(const std::string& project_id, const Json& title, const Json& question,
                                   const std::string& course_id = "", const Json& papers = nullptr);
  // Every null argument leaves its field unchanged; a failure at any field writes nothing.
  void update_research_task(const std::string& project_id, const std::string& task_id, const Json& title = nullptr,
                            const Json& question = nullptr, const Json& status = nullptr,
                            const Json& course_id = nullptr, const Json& papers = nullptr,
                            const Json& next_action = nullptr);
  // Removes the task with its evidence.
  void delete_research_task(const std::string& project_id, const std::string& task_id);
  std::string add_evidence(const std::string& project_id, const std::string& task_id, const Json& quote,
                           const Json& source, const Json& scope = "abstract", const Json& locator = "",
                           const Json& note = "");
  // Removes the item and its id from every task; next actions stay as they are.
  void delete_evidence(const std::string& project_id, const std::string& evidence_id);
  // {task, tasks, evidence}: the task with the id (the newest when the id is empty, null when
  // the project has none), all tasks, and the selected task's evidence with full quotes.
  Json get_research_context(const std::string& project_id, const std::string& task_id = "");

  // --- Applying a project blueprint (ai_project.cpp) ---
  // The paper identity key of a search result ("doi:…", else "title:…"); the search layer owns
  // it, so the caller hands it in.
  using PaperIdentity = std::function<std::string(const Json& paper)>;
  static constexpr size_t MAX_BLUEPRINT_COURSES = 10;
  static constexpr size_t MAX_BLUEPRINT_PAPERS = 30;
  static constexpr size_t MAX_BLUEPRINT_QUEUE = 30;
  static constexpr size_t MAX_BLUEPRINT_CARDS = 15;
  static constexpr size_t MAX_BLUEPRINT_TASKS = 40;
  // Writes the wizard's whole project (plan, courses with guide notes, cards and tasks, the
  // selected papers, the access queue and a research task) in one change; a failure writes
  // nothing. A title taken by another project gets the local date and time appended. Answers
  // the summary: project_id, project_name, paper_count, course_count, access_queue_count,
  // task_count, flashcard_count. ValidationError for a blueprint that is not an object, a name
  // that is empty or longer than 80 characters, or a match score that is not a number.
  Json apply_ai_project_blueprint(const Json& blueprint, const Json& brief, const Json& papers,
                                  const Json& access_queue, const Json& learning_statement, const Json& materials,
                                  const PaperIdentity& identity);

  // The lock every read and every read-change-write holds; operations may nest.
  std::recursive_mutex& mutex() { return mutex_; }

 private:
  // Tests and the record families' free helpers reach the internals through it on purpose.
  friend class WorkspaceStoreInternals;

  // --- Shared by every record family (workspace_store.cpp) ---
  // Under the lock: read, let `change` edit the document, write. The change works on the
  // kept document in place; a change that fails drops it, so the next operation reads the
  // file again.
  template <typename F>
  void _change(F&& change) {
    _change_if([&](Json& doc) {
      change(doc);
      return true;
    });
  }
  // The same for a change with disk steps: `change(doc, steps)` registers them; they are
  // undone when the change or the save fails, and the deferred ones run after the save.
  template <typename F>
  void _change_on_disk(F&& change) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Json& doc = _current();
    ChangeScope scope(*this);
    DiskSteps steps;
    try {
      change(doc, steps);
      _write(doc);
    } catch (...) {
      _forget();
      steps.undo();
      throw;
    }
    steps.saved();
  }

  // The same for a change that may find nothing to do: `change(doc)` answers whether to save.
  template <typename F>
  void _change_if(F&& change) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Json& doc = _current();
    ChangeScope scope(*this);
    try {
      if (change(doc)) _write(doc);
    } catch (...) {
      _forget();
      throw;
    }
  }

  // While a change holds the kept document, nothing may replace it under its feet.
  struct ChangeScope {
    explicit ChangeScope(WorkspaceStore& store) : store_(store) { ++store_.changing_; }
    ~ChangeScope() { --store_.changing_; }
    WorkspaceStore& store_;
  };
  // A copy of the current document.
  Json _read();
  // The current document, kept between operations while the file on disk is the very one
  // this store last read or wrote (device, inode, size and modification time); any other
  // version, such as one written by another process, is read again.
  Json& _current();
  // Drops the kept document (after a failed change it may be half changed).
  void _forget();
  // True when the kept document is the file's present version.
  bool _kept_is_current();
  // The kept document as last written when it is current, else the current one.
  const Json& _as_written();
  // Reads and normalises the file, keeping a damaged one aside; settles its version.
  Json _load();
  // Saves `doc` durably; it becomes the kept document.
  void _write(const Json& doc);

  // The one search by id: the first object of `list` whose id is the text `id`, or nullptr; a
  // `list` that is not an array holds none.
  static Json* _find_by_id(Json& list, const std::string& id);
  // The same record, else a validation error with the message.
  static Json& _record_by_id(Json& list, const std::string& id, const char* missing_message);
  // Lookups: the first record with the id, else a validation error with the user message.
  static Json& _project(Json& doc, const std::string& project_id);
  static Json& _course(Json& project, const std::string& course_id);
  static Json& _note(Json& course, const std::string& note_id);
  static Json& _research_task(Json& project, const std::string& task_id);

  // Trim, collapse inner white space; empty -> ValidationError(empty_message); more than 80
  // characters -> ValidationError("名称不能超过 80 个字符").
  static std::string _clean_name(const Json& value, const std::string& empty_message);
  // At most 8 distinct paper references from the first 8 entries of `value`.
  static Json _clean_paper_refs(const Json& value);
  static std::string _now();

  // --- Shared by the learning-space families (learning_records.cpp) ---
  // The first record of course[key] with the id (the array is created when missing), else a
  // validation error with the message.
  static Json& _course_record(Json& course, const char* key, const std::string& id, const char* missing_message);
  // The same record, or nullptr.
  static Json* _find_course_record(Json& course, const char* key, const std::string& id);
  // course[key] as an array, made an empty one when it is missing or not an array.
  static Json& _course_list(Json& course, const char* key);
  // Removes that very record (compared by address) from course[key].
  static void _remove_course_record(Json& course, const char* key, const Json& record);
  // The field as text; empty when the record is not an object or lacks it.
  static std::string _field_text(const Json& record, const char* key);
  // Sets the course's and the project's updated_at.
  static void _touch(Json& project, Json& course, const std::string& now);

  // --- Shared by the project-level families (papers.cpp) ---
  // project[key] as an array, made an empty one when it is missing or not an array.
  static Json& _project_list(Json& project, const char* key);

  // --- Extraction sidecars (extractions.cpp) ---
  // One file per course file, "{file_id}.json" in extraction_dir. Removing a missing sidecar,
  // or one whose id could not be a file name, is no error.
  void _delete_extraction(const std::string& file_id);
  // Removes the sidecar of every file of the course.
  void _delete_course_sidecars(const Json& course);

  // --- Course files (files_folders.cpp) ---
  // The course's managed folder, or nothing when its id could not safely name a directory.
  std::optional<fs::path> _course_root(const Json& course) const;

  // --- Storage (workspace_store.cpp) ---
  // Which version of the main file a read has settled: usable, or damaged and kept aside.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const FileIdentity& other) const;
  };
  // Before a write over the main file: a version no read has settled is checked now, so an
  // unreadable file is never replaced and a damaged one never without a kept copy.
  static FileIdentity _identity_of(const struct ::stat& info);
  void _settle_before_write();
  // Keeps the damaged bytes as "<file>.damaged-<UTC time>" (once per content: an earlier
  // copy with the same bytes is reused) and returns that file's name; IoError on failure.
  std::string _keep_damaged(const std::string& bytes, const FileIdentity& identity);
  void _backup_before_write();
  fs::path temp_path() const;
  fs::path backup_path(int index) const;

  fs::path path_;
  fs::path extraction_dir_;
  // Guards last_restore_note_, settled_, cache_, cache_normalised_, write_buffer_, changing_ and
  // kept_damaged_.
  std::recursive_mutex mutex_;
  std::string last_restore_note_;
  std::optional<FileIdentity> settled_;
  std::optional<Json> cache_;
  bool cache_normalised_ = false;
  // The text of the last save, kept for the next one: a fresh buffer the size of the document
  // would be faulted in page by page and copied each time it doubles, on every change.
  std::string write_buffer_;
  int changing_ = 0;
  std::optional<std::pair<FileIdentity, std::string>> kept_damaged_;
};

}  // namespace mirandel::workspace
