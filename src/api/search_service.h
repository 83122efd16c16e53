#pragma once
// Paper search for the page: one search at a time with cancellation, DOI lookup, and the
// relation graph of one paper. Every failure becomes an answer; a failed search tells the
// page what went wrong through its `kind`.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/backend_client.h"
#include "core/cancel_flag.h"
#include "core/json.h"
#include "search/history_store.h"
#include "search/paper_record.h"
#include "search/search_coordinator.h"

namespace mirandel::api {

class SearchService {
 public:
  // `backend` widens queries for the AI search (none: the AI search is always the plain one);
  // `wait_for_backend` runs before its request (null waits for nothing).
  SearchService(std::shared_ptr<search::SearchCoordinator> coordinator, std::shared_ptr<search::HistoryStore> history,
                std::shared_ptr<ai::BackendClient> backend = nullptr, std::function<void()> wait_for_backend = nullptr);

  // One search at a time: a second one answers kind "busy" at once. A search cancelled while
  // it ran answers kind "cancelled"; the keyword goes into the history only when records came.
  // The count may come as a number or as text.
  Json search(const std::string& keyword, const Json& result_count = search::DEFAULT_SEARCH_RESULTS,
              const std::string& sort = "relevance", const std::string& source = "auto");
  // The AI service widens the keyword into up to three expressions; each is searched, the
  // distinct papers merged and, when the AI took part, scored against the keyword and ranked.
  // Without the AI service it is the plain search, said so in the answer. Shares the lock,
  // the cancel flag and the history with `search`.
  Json ai_search(const std::string& keyword, const Json& result_count = search::DEFAULT_SEARCH_RESULTS,
                 const std::string& sort = "relevance", const std::string& source = "auto");
  // Sets the running search's cancel flag; never waits for the search.
  Json cancel_search();
  // Resolves up to 30 DOIs or DOI resolver links through Crossref; runs beside a search.
  Json lookup_dois(const Json& values);
  // Refuses a paper without title (code "INVALID_PAPER"); otherwise the relation graph as
  // fetched. A null limit means the default of 8.
  Json get_paper_relations(const Json& paper, const Json& limit = 8);

 private:
  class RunningSearch;

  std::shared_ptr<search::SearchCoordinator> coordinator_;
  std::shared_ptr<search::HistoryStore> history_;
  std::shared_ptr<ai::BackendClient> backend_;
  std::function<void()> wait_for_backend_;
  std::mutex request_lock_;  // taken without waiting: one paper search at a time
  std::mutex search_state_lock_;
  std::shared_ptr<CancelFlag> active_search_cancel_;  // guarded by search_state_lock_
};

// The terms of the AI's expressions that a paper is checked for: each value split at blanks
// and at , ， ; ； 、 / |, without English stop words and repeats (compared case-folded with
// everything but letters and digits removed), in their own spelling and order. A single value
// counts as a list of one.
std::vector<std::string> query_match_terms(const Json& values);

}  // namespace mirandel::api
