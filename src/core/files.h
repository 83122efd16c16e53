#pragma once
// File helpers shared by every store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace mirandel {

namespace fs = std::filesystem;

// Writes `data` to `temp_path` (beside the target), flushes it to disk and renames it over
// `target`, so readers see either the old or the new file. Creates missing parent folders.
// Throws IoError on failure (Write naming the temporary file, or Replace naming the target);
// the previous target stays in place.
void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& temp_path);
// Same, with "<target>.tmp" as the temporary file.
void write_file_atomic(const fs::path& target, std::string_view data);

// The whole file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// The parsed content of a UTF-8 JSON file; nothing when it cannot be read, decoded or parsed.
std::optional<Json> read_json_file(const fs::path& path);
// "<name>.json" -> "<name>.json.bak" and "<name>.tmp" beside it.
fs::path backup_path_of(const fs::path& path);
fs::path temp_path_of(const fs::path& path);
// The small stores' write: copies the current file to its backup (a failure, such as no
// file yet, is ignored), then writes `value` to the temporary file and renames it over the
// file. IoError on failure.
void write_json_with_backup(const fs::path& path, const Json& value);
// When read_json_with_backup reads the backup instead of the file. A file that exists but
// cannot be read, decoded or parsed always reads as its backup.
struct BackupPolicy {
  // A missing file reads as its backup; otherwise it reads as nothing.
  bool backup_when_missing = false;
  // A file holding JSON null counts as damaged.
  bool null_is_damaged = false;
};
// The small stores' read: the file's parsed content or, where it is unusable, the backup's as
// it stands (nothing when the backup cannot be read or parsed either). Never throws.
std::optional<Json> read_json_with_backup(const fs::path& path, BackupPolicy policy = {});

}  // namespace mirandel
