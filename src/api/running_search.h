#pragma once
// Shared by the plain and the AI search: the guard that owns the search lock and the cancel
// flag for one search, and the shape of a failed search's answer.
#include <memory>
#include <mutex>
#include <string>

#include "api/search_service.h"
#include "core/cancel_flag.h"
#include "core/json.h"

namespace mirandel::api {

// {ok: false, kind, message}, with `cancelled` true for kind "cancelled".
inline Json search_failure(const std::string& kind, const std::string& message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["kind"] = kind;
  answer["message"] = message;
  if (kind == "cancelled") answer["cancelled"] = true;
  return answer;
}

// Holds the search lock (already taken) and the running search's cancel flag for one
// search, and gives both up however the search ends.
class SearchService::RunningSearch {
 public:
  RunningSearch(SearchService& service, std::shared_ptr<CancelFlag> flag) : service_(service), flag_(std::move(flag)) {
    std::lock_guard<std::mutex> state(service_.search_state_lock_);
    service_.active_search_cancel_ = flag_;
  }
  ~RunningSearch() {
    {
      std::lock_guard<std::mutex> state(service_.search_state_lock_);
      if (service_.active_search_cancel_ == flag_) service_.active_search_cancel_ = nullptr;
    }
    service_.request_lock_.unlock();
  }
  RunningSearch(const RunningSearch&) = delete;
  RunningSearch& operator=(const RunningSearch&) = delete;

 private:
  SearchService& service_;
  std::shared_ptr<CancelFlag> flag_;
};

}  // namespace mirandel::api
