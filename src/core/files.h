#pragma once
// File helpers shared by every store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace mirandel {

namespace fs = std::filesystem;

// Writes `data` to `temp_path` (beside the target), flushes it to disk, renames it over
// `target` and flushes the folder, so readers see either the old or the new file, also after
// a power cut. Creates missing parent folders. Throws IoError on failure (Write naming the
// temporary file, or Replace naming the target); the previous target stays in place. A folder
// that cannot be flushed after the rename is only logged: the new file is in place by then.
void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& temp_path);
// Same, with "<target>.tmp" as the temporary file.
void write_file_atomic(const fs::path& target, std::string_view data);

// The whole file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// The parsed content of a UTF-8 JSON file; nothing when it cannot be read, decoded or parsed,
// or nests deeper than MAX_JSON_DEPTH.
std::optional<Json> read_json_file(const fs::path& path);
// "<name>.json" -> "<name>.json.bak", "<name>.json.damaged" and "<name>.tmp" beside it.
fs::path backup_path_of(const fs::path& path);
fs::path damaged_path_of(const fs::path& path);
fs::path temp_path_of(const fs::path& path);
// True for every value: for stores whose reader takes whatever parses as the file's content.
inline bool any_json(const Json&) { return true; }
// Which file the small stores can use. A file that exists but cannot be read, decoded or
// parsed, or whose content the store refuses, is damaged: read_json_with_backup reads its
// backup instead, and write_json_with_backup never makes it the backup.
struct BackupPolicy {
  // The store's check of a parsed file, the same its reader makes: false for content the store
  // would not use.
  bool (*accepts)(const Json& content) = any_json;
  // A missing file reads as its backup; otherwise it reads as nothing.
  bool backup_when_missing = false;
};
// The small stores' write. A current file the store accepts (as `policy` says) is first copied
// to its backup; a damaged one is copied to "<name>.json.damaged" instead, so the backup keeps
// the last good copy. Each copy goes to a temporary name and is renamed into place, so the
// backup is never partial; a failed copy is only logged, as the backup is then unchanged.
// Then `value` is written to the temporary file and renamed over the file. IoError on failure.
void write_json_with_backup(const fs::path& path, const Json& value, BackupPolicy policy = {});
// The copy write_json_with_backup keeps of the current file before replacing it; a usable
// file is copied to the backup only with `backup_usable` (a damaged one is always set aside).
void keep_previous_file(const fs::path& path, BackupPolicy policy, bool backup_usable = true);
// The small stores' read: the file's parsed content or, where it is damaged, the backup's as
// it stands (nothing when the backup cannot be read or parsed either). Never throws.
std::optional<Json> read_json_with_backup(const fs::path& path, BackupPolicy policy = {});

}  // namespace mirandel
