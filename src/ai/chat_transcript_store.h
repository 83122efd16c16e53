#pragma once
// The full course chat transcripts, one entry per course, in their own file
// "chat_transcripts.json" so that the workspace document, rewritten on every change, keeps
// only a compact copy.
#include <filesystem>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/staged_file.h"

namespace mirandel::ai {

class ChatTranscriptStore {
 public:
  static constexpr size_t MAX_MESSAGES = 200;
  static constexpr size_t MAX_MESSAGE_CHARS = 20000;
  static constexpr size_t MAX_TOTAL_CHARS = 600000;

  // An empty path means "chat_transcripts.json" in the data folder.
  explicit ChatTranscriptStore(std::filesystem::path path = {});
  const std::filesystem::path& path() const { return path_; }

  // A copy of the course's saved messages; empty when none are saved.
  Json get(const std::string& project_id, const std::string& course_id);
  // Every entry, for export.
  Json get_all();
  // Keeps the messages (normalised) as the course's transcript, last in the file; answers them.
  // IoError when the file cannot be written.
  Json save(const std::string& project_id, const std::string& course_id, const Json& messages);
  // True when an entry was dropped (and the file written).
  bool delete_course(const std::string& project_id, const std::string& course_id);
  bool delete_project(const std::string& project_id);
  // Replaces the whole file with the usable entries of `entries` (import).
  void replace_all(const Json& entries);
  // What replace_all would write, without writing.
  static Json import_content(const Json& entries);
  // Puts `staged`, this file's next content written whole beside it, in place under the
  // store's lock, so no operation of the store runs in between; the previous file is kept
  // as every write keeps it. IoError when the rename fails.
  void replace_file(StagedFile& staged);
  void clear();

  // User and assistant messages with text, cut to the per-message and per-course limits, the
  // last 200 of them. An answer keeps its `status` only when it is "stopped" or "failed".
  static Json normalize_messages(const Json& messages);

 private:
  Json _read() const;
  void _write(const Json& entries) const;

  std::filesystem::path path_;
  std::recursive_mutex mutex_;
};

}  // namespace mirandel::ai
