// The paper-search methods of the page API: one search at a time with cancellation, DOI
// lookup, and the relation graph of one paper. Every failure becomes an answer; a failed
// search tells the page what went wrong through its `kind`.
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "search/doi_lookup.h"
#include "search/korvane_errors.h"
#include "search/paper_relations.h"
#include "search/provider_support.h"
#include "shell/desktop_api.h"

namespace mirandel::shell {

namespace {

Json search_failure(const std::string& kind, const std::string& message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["kind"] = kind;
  answer["message"] = message;
  if (kind == "cancelled") answer["cancelled"] = true;
  return answer;
}

// Holds the search lock and the running search's cancel flag for one search, and gives both
// up however the search ends.
class RunningSearch {
 public:
  RunningSearch(DesktopApi& api, std::shared_ptr<CancelFlag> flag) : api_(api), flag_(std::move(flag)) {
    std::lock_guard<std::mutex> state(api_._search_state_lock);
    api_._active_search_cancel = flag_;
  }
  ~RunningSearch() {
    {
      std::lock_guard<std::mutex> state(api_._search_state_lock);
      if (api_._active_search_cancel == flag_) api_._active_search_cancel = nullptr;
    }
    api_._request_lock.unlock();
  }
  RunningSearch(const RunningSearch&) = delete;
  RunningSearch& operator=(const RunningSearch&) = delete;

 private:
  DesktopApi& api_;
  std::shared_ptr<CancelFlag> flag_;
};

}  // namespace

Json DesktopApi::search(const Json& keyword, const Json& result_count, const Json& sort, const Json& source) {
  std::string cleaned = text::collapse(json_text(keyword));
  if (cleaned.empty()) return search_failure("validation", "请输入检索关键词");
  if (!_request_lock.try_lock()) return search_failure("busy", "已有检索正在进行，请稍候");

  auto flag = std::make_shared<CancelFlag>();
  RunningSearch running(*this, flag);
  try {
    auto outcome = adapter->search(cleaned, search::normalize_search_limit(result_count), json_text(sort),
                                   json_text(source));
    // Providers cannot be interrupted mid-request, so a cancel takes effect once the
    // coordinator returns: its outcome is dropped and the history left alone.
    if (flag->is_set()) return search_failure("cancelled", "检索已取消");

    Json answer = Json::object();
    answer["ok"] = true;
    answer["keyword"] = cleaned;
    answer["results"] = outcome->results;
    answer["history"] = outcome->results.empty() ? history->get_all() : history->add(cleaned);
    answer["source"] = outcome->source;
    answer["message"] = outcome->results.empty() && outcome->message.empty() ? "没有找到相关论文，请尝试其他关键词"
                                                                              : outcome->message;
    return answer;
  } catch (const search::NetworkUnavailable& error) {
    return search_failure("network", error.what());
  } catch (const search::LoginRequired& error) {
    return search_failure("login", error.what());
  } catch (const search::SearchTimeout& error) {
    return search_failure("timeout", error.what());
  } catch (const search::SiteLayoutChanged& error) {
    return search_failure("layout", error.what());
  } catch (const search::KorvaneError& error) {
    return search_failure("search", error.what());
  } catch (const search::ProviderUnavailable& error) {
    return search_failure("network", error.what());
  } catch (const ValidationError& error) {
    return search_failure("search", error.what());
  } catch (const std::invalid_argument& error) {
    return search_failure("search", error.what());
  } catch (const std::exception& error) {
    log::warning(std::string("paper search failed: ") + error.what());
    return search_failure("unexpected", "检索过程中发生未知错误，请重新启动软件后再试");
  }
}

Json DesktopApi::cancel_search() {
  std::shared_ptr<CancelFlag> flag;
  {
    std::lock_guard<std::mutex> state(_search_state_lock);
    flag = _active_search_cancel;
  }
  Json answer = Json::object();
  if (!flag) {
    answer["ok"] = false;
    answer["message"] = "当前没有正在进行的检索";
    return answer;
  }
  flag->set();
  answer["ok"] = true;
  answer["cancelled"] = true;
  answer["message"] = "正在停止检索…";
  return answer;
}

Json DesktopApi::lookup_dois(const Json& values) { return search::lookup_dois(values); }

Json DesktopApi::get_paper_relations(const Json& paper, const Json& limit) {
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

}  // namespace mirandel::shell
