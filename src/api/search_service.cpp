/*
 * Runs paper searches for the page and lets another thread ask for a stop. A search takes
 * request_lock_, goes through the coordinator and is turned into one JSON answer, while
 * cancel_search touches only the shared cancel flag, so it can act while request_lock_ is held.
 * DOI lookup and paper relations use neither the locks nor the flag.
 */
#include "api/search_service.h"

#include "api/answers.h"
#include "api/running_search.h"
#include "api/search_errors.h"
#include "core/text.h"
#include "search/doi_lookup.h"
#include "search/paper_relations.h"
#include "search/provider_support.h"

namespace mirandel::api {

SearchService::SearchService(std::shared_ptr<search::SearchCoordinator> coordinator,
                             std::shared_ptr<search::HistoryStore> history, std::shared_ptr<ai::BackendClient> backend,
                             std::function<void()> wait_for_backend)
    : coordinator_(std::move(coordinator)),
      history_(std::move(history)),
      backend_(std::move(backend)),
      wait_for_backend_(std::move(wait_for_backend)) {}

Json SearchService::search(const std::string& keyword, const Json& result_count, const std::string& sort,
                           const std::string& source) {
  std::string cleaned = text::collapse(keyword);
  if (cleaned.empty()) return search_failure("validation", "请输入检索关键词");
  // The empty keyword is refused before this, so it never takes the lock; try_lock turns a second
  // search away instead of queueing it.
  if (!request_lock_.try_lock()) return search_failure("busy", "已有检索正在进行，请稍候");

  auto flag = std::make_shared<CancelFlag>();
  RunningSearch running(*this, flag);
  try {
    auto outcome = coordinator_->search(cleaned, search::normalize_search_limit(result_count), sort, source);
    // Providers cannot be interrupted mid-request, so a cancel takes effect once the
    // coordinator returns: its outcome is dropped and the history left alone.
    if (flag->is_set()) return search_failure("cancelled", "检索已取消");

    Json answer = Json::object();
    answer["ok"] = true;
    answer["keyword"] = cleaned;
    answer["results"] = outcome->results;
    // The collapsed keyword is stored, not the raw input. Without results the history is only
    // read, so the page still gets the current list.
    answer["history"] = outcome->results.empty() ? history_->get_all() : history_->add(cleaned);
    answer["source"] = outcome->source;
    answer["message"] =
        outcome->results.empty() && outcome->message.empty() ? "没有找到相关论文，请尝试其他关键词" : outcome->message;
    return answer;
  } catch (const std::exception& error) {
    SearchErrorAnswer failed = search_error_answer(error);
    return search_failure(failed.kind, failed.message);
  }
}

Json SearchService::cancel_search() {
  // Copying the shared pointer under the lock keeps the flag alive even if the search ends
  // meanwhile, and the lock is free again before the flag is set.
  std::shared_ptr<CancelFlag> flag;
  {
    std::lock_guard<std::mutex> state(search_state_lock_);
    flag = active_search_cancel_;
  }
  if (!flag) return failure("当前没有正在进行的检索");
  flag->set();
  Json answer = Json::object();
  answer["ok"] = true;
  answer["cancelled"] = true;
  answer["message"] = "正在停止检索…";
  return answer;
}

Json SearchService::lookup_dois(const Json& values) { return search::lookup_dois(values); }

Json SearchService::get_paper_relations(const Json& paper, const Json& limit) {
  // The object test must come first, since the title is looked up only in an object. A refusal
  // carries empty nodes and edges, so those keys are present here too.
  if (!paper.is_object() || text::trim(json_text(search::member(paper, "title"))).empty()) {
    Json answer = Json::object();
    answer["ok"] = false;
    answer["code"] = "INVALID_PAPER";
    answer["message"] = "论文信息无效";
    answer["nodes"] = Json::array();
    answer["edges"] = Json::array();
    return answer;
  }
  // The page may leave the limit out, which the bridge passes on as null.
  return search::fetch_paper_relations(paper, limit.is_null() ? Json(search::DEFAULT_RELATION_LIMIT) : limit);
}

}  // namespace mirandel::api
