#pragma once
// Export, import and reset of all data. The backup is one JSON document gathering every
// store's content (history, favorites, the workspace with its extracted texts, research
// sessions and alerts, AI project runs, chat transcripts); the course files themselves stay
// where they are. Import treats the file as untrusted: it is read only up to a size limit,
// parsed with bounded nesting and checked whole before anything changes; then every new file
// is written beside its target and only then are the targets replaced, each under its store's
// lock. A refused or failed import, and a reset that fails before its first replacement,
// change nothing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_project_history_store.h"
#include "ai/chat_transcript_store.h"
#include "api/answers.h"
#include "api/web_window.h"
#include "core/json.h"
#include "research/research_session_store.h"
#include "search/favorites_store.h"
#include "search/history_store.h"

namespace mirandel::api {

class DataTransferService {
 public:
  struct Stores {
    std::shared_ptr<search::HistoryStore> history;
    std::shared_ptr<search::FavoritesStore> favorites;
    std::shared_ptr<research::ResearchSessionStore> research_sessions;
    std::shared_ptr<ai::AIProjectHistoryStore> ai_project_history;
    std::shared_ptr<ai::ChatTranscriptStore> chat_transcripts;
  };

  static constexpr const char* BACKUP_APP = "MirandelAssistant";
  static constexpr const char* BACKUP_VERSION = "4";
  static constexpr const char* SUGGESTED_NAME = "KorvaneDesktop-备份.json";
  // The largest backup an import reads. A backup is mostly extracted texts of at most a
  // million characters per file, so a real one with hundreds of parsed files stays well below
  // it, while the parsed copy of a file this size still fits in a desktop's memory.
  static constexpr std::uintmax_t MAX_BACKUP_BYTES = std::uintmax_t{1} << 30;

  // The workspace store is the envelope's.
  DataTransferService(Stores stores, std::shared_ptr<WorkspaceEnvelope> envelope,
                      std::shared_ptr<WindowSlot> main_window, std::uintmax_t max_backup_bytes = MAX_BACKUP_BYTES);

  Json export_all_data();
  Json import_all_data();
  Json clear_all_data();

  // The backup text as export writes it: two-space indentation, keys in their fixed order,
  // each store read through its own operation.
  std::string backup_text();

 private:
  // An extracted text of a backup kept as the text it was read from (checked already): its key
  // as spelled and its value's text.
  struct ExtractedText {
    std::string_view key;
    std::string_view text;
    bool is_object;
  };
  struct Backup {
    // Every part; without "file_extractions" when those are in `extracted_texts`.
    Json content;
    // The file's bytes, while `extracted_texts` point into them.
    std::string bytes;
    std::vector<ExtractedText> extracted_texts;
  };

  // Checks the whole parsed backup, writes every new file beside its target and replaces the
  // targets. ValidationError for a backup that is refused, IoError when a file fails.
  void replace_everything(const Json& backup, const std::vector<ExtractedText>& extracted_texts = {});
  // The backup at `path`: read up to the size limit, UTF-8, parsed with bounded nesting.
  void read_backup(const std::string& path, Backup& backup) const;

  Stores stores_;
  std::shared_ptr<WorkspaceEnvelope> envelope_;
  std::shared_ptr<WindowSlot> main_window_;
  std::uintmax_t max_backup_bytes_;
  // One import or reset at a time: they prepare their files under the same names.
  std::mutex replacing_;
};

}  // namespace mirandel::api
