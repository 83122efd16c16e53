// Import and reset replace the document and every sidecar at once. Both are prepared beside
// their places first; only the final renames run under the store's lock.
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/ids.h"
#include "core/posix_io.h"
#include "core/private_folder.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

fs::path incoming_of(const fs::path& extraction_dir) { return fs::path(extraction_dir.string() + ".incoming"); }

}  // namespace

fs::path WorkspaceStore::prepare_incoming_extractions() {
  const fs::path incoming = incoming_of(extraction_dir_);
  std::error_code ec;
  // A folder left by an earlier import that stopped half way.
  fs::remove_all(incoming, ec);
  if (ec) throw IoError(IoError::Operation::Write, incoming, ec.value());
  create_private_directories(incoming, ec);
  if (ec) throw IoError(IoError::Operation::Write, incoming, ec.value());
  return incoming;
}

void WorkspaceStore::write_incoming_extraction(const std::string& file_id, const Json& extraction) {
  if (!is_record_id(file_id)) throw IoError("无法保存提取的文字：文件编号无效");
  write_file_durable(incoming_of(extraction_dir_) / (file_id + ".json"), dump_pretty(extraction));
}

void WorkspaceStore::replace_document_and_extractions(StagedFile& document) {
  if (document.target() != path_) throw std::invalid_argument("staged file is not the workspace document");
  const fs::path incoming = incoming_of(extraction_dir_);
  if (!posix::sync_directory(incoming)) throw IoError(IoError::Operation::Write, incoming, errno);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    _settle_before_write();
    exchange_folders(incoming, extraction_dir_);
    try {
      document.install();
    } catch (...) {
      // The old sidecars go back with the old document.
      try {
        exchange_folders(incoming, extraction_dir_);
      } catch (const IoError&) {
        // Nothing more to try: the sidecars are the new ones now.
      }
      _forget();
      throw;
    }
    _forget();
    settled_.reset();
  }
  std::error_code ec;
  fs::remove_all(incoming, ec);
}

}  // namespace mirandel::workspace
