#pragma once
// Replacing several files as one change: every new file is first written whole and flushed
// beside its target, and the targets are replaced (renamed over) only once all of them are
// written, so a failure while writing leaves every target as it was.
#include <filesystem>
#include <string_view>

namespace mirandel {

namespace fs = std::filesystem;

// The next content of `target`, written and flushed as "<target>.incoming" (a name no store
// writes on its own). Removed again when the object goes without install() having run.
class StagedFile {
 public:
  // Creates the target's folder when missing. IoError (Write, naming the staged file) on failure.
  StagedFile(fs::path target, std::string_view data);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const fs::path& target() const { return target_; }
  const fs::path& staged() const { return staged_; }
  // Renames the staged file over the target in one step and flushes the folder. IoError
  // (Replace, naming the target) when the rename fails; the target is then unchanged.
  void install();

 private:
  fs::path target_;
  fs::path staged_;
  bool installed_ = false;
};

// Writes `data` to a new file at `path` and flushes it (no rename: for files inside a folder
// that is itself put in place later). IoError (Write) on failure, the partial file removed.
void write_file_durable(const fs::path& path, std::string_view data);

// Puts `incoming` (a folder) at `target`, and what was at `target` at `incoming`, in one step
// where the file system can (else two renames; `target` missing: one). IoError (Replace) on
// failure.
void exchange_folders(const fs::path& incoming, const fs::path& target);

}  // namespace mirandel
