#pragma once
// The shapes every service answers with: `ok` false with a message, and the envelope rules
// of workspace changes (the public form of the workspace, the answer of a change).
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "workspace/workspace_store.h"

namespace mirandel::api {

// {"ok": false, "message": message}.
Json failure(const std::string& message);
// The same with the error's user message, or `fallback` when that is empty.
Json failure(const std::exception& error, const std::string& fallback);

// {"ok": true, "data", "meta", "message"}: what an AI aid answers when it passes the
// service's draft on; `data` and `meta` are the reply's objects, empty when it sent none.
Json service_answer(const Json& reply, const std::string& message);

// The public form of a workspace: what the page receives. Per-file extractions stay on the
// native side and evidence quotes shrink to a 180-character preview; the input is not changed.
Json public_projects(const Json& projects);
// The same form written straight from the document as compact JSON text, byte for byte what
// dump_compact(public_projects(projects)) gives, without copying the document.
std::string public_projects_text(const Json& projects);

// The envelope rules of workspace changes, shared by every service that changes the
// workspace. Thread-safe: the store serialises its own reads and writes.
class WorkspaceEnvelope {
 public:
  explicit WorkspaceEnvelope(std::shared_ptr<workspace::WorkspaceStore> store);

  workspace::WorkspaceStore& store() { return *store_; }
  // The public form of the whole stored workspace, serialised once and carried as a raw
  // piece of JSON (see raw_json): large workspaces are neither copied nor written twice.
  Json public_projects();
  // The same for the document as the last change wrote it, which a change's answer shows
  // (fields that the next read adds are not there yet).
  Json written_projects();
  // The answer of a file dialog the user cancelled: `ok` and `cancelled` true, the projects
  // as they stand.
  Json cancelled();
  // Runs a store operation and shapes its answer: ok true with the public projects and
  // `success_message`; a validation or input/output error becomes ok false with its text, or
  // "本地数据保存失败" when that is empty. Other errors propagate. Whatever the operation
  // returns is dropped: the projects come from the store after the change.
  Json change(const std::function<void()>& operation, const std::string& success_message);

 private:
  std::shared_ptr<workspace::WorkspaceStore> store_;
};

}  // namespace mirandel::api
