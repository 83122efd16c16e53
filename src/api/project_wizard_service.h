#pragma once
// The AI project wizard: background jobs that design a project blueprint from the page's brief,
// revise it for a reason, and carry it out (literature searches, open-access checks, course
// materials and a learning statement, one workspace write, a run history entry); and the run
// history itself. The page starts a job and polls copies of its record.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ai/ai_project_history_store.h"
#include "ai/backend_client.h"
#include "api/answers.h"
#include "core/json.h"
#include "search/search_coordinator.h"

namespace mirandel::api {

// The open-access lookup of the full-text service, reachable by jobs that may outlive it: the
// owner closes the gate before the service goes, and later lookups answer "not open".
class OaLookupGate {
 public:
  using Lookup = std::function<Json(const std::string& doi)>;
  explicit OaLookupGate(Lookup lookup) : lookup_(std::move(lookup)) {}
  // {is_oa, pdf_url} or an empty object once closed.
  Json check(const std::string& doi);
  // Waits for a lookup in progress (bounded by the lookup's own timeout).
  void close();

 private:
  std::mutex mutex_;
  Lookup lookup_;
};

class ProjectWizardService {
 public:
  struct Tools {
    std::shared_ptr<WorkspaceEnvelope> envelope;
    std::shared_ptr<ai::BackendClient> backend;
    // Runs before every AI request (waits for a service this program is still starting).
    std::function<void()> wait_for_backend;
    std::shared_ptr<search::SearchCoordinator> search;
    std::shared_ptr<OaLookupGate> open_access;
    std::shared_ptr<ai::AIProjectHistoryStore> history;
  };

  explicit ProjectWizardService(Tools tools);

  // ok true and `job_id` at once; the job runs on its own thread.
  Json start_ai_project_blueprint(const Json& brief);
  Json revise_ai_project_blueprint(const Json& blueprint, const std::string& reason);
  Json start_ai_project_execution(const Json& blueprint, const Json& brief = nullptr);
  // `job`: a copy of the job record.
  Json get_ai_project_job(const std::string& job_id);
  // Asks a running job to stop at its next check; `job` is the copy after the request.
  Json cancel_ai_project_job(const std::string& job_id);

  // ok true and `history`, every stored run, newest first.
  Json get_ai_project_history();
  // ok = whether a run was removed, the remaining `history` and a message.
  Json delete_ai_project_history(const std::string& history_id);
  Json clear_ai_project_history();

  // The brief sent to the AI service, from the page's form; ValidationError worded for the page.
  static Json project_brief(const Json& payload);
  // The fallbacks used when the AI service cannot write the materials or the statement.
  static Json local_project_materials(const Json& blueprint, const Json& papers, int cards_per_course);
  static Json local_learning_statement(const Json& brief, const Json& blueprint, const Json& papers);

  struct Shared;

 private:
  // Records a new job and runs `body` on a detached thread that holds only `shared_`.
  Json start_job(const std::string& kind, std::function<void(Shared&, const std::string&)> body);

  std::shared_ptr<Shared> shared_;
};

}  // namespace mirandel::api
