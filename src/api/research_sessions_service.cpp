/*
 * Passes research sessions and search alerts between the page and one shared store, wrapping each
 * result in an answer object. Both kinds follow the same pattern: a save returns the stored entry
 * and the full list, a deletion returns whether something was removed and the remaining list. The
 * lists are read after the change, so they already include it.
 */
#include "api/research_sessions_service.h"

#include "api/answers.h"
#include "core/errors.h"

namespace mirandel::api {

ResearchSessionsService::ResearchSessionsService(std::shared_ptr<research::ResearchSessionStore> sessions)
    : sessions_(std::move(sessions)) {}

Json ResearchSessionsService::save_research_session(const Json& payload) {
  // Catches Error, not just IoError as the deletions do, so a payload the store refuses with
  // another Error is answered like one it cannot write.
  try {
    Json session = sessions_->save(payload);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["session"] = std::move(session);
    answer["sessions"] = sessions_->get_all();
    answer["message"] = "研究会话已保存";
    return answer;
  } catch (const Error& error) {
    return failure(error, "研究会话保存失败");
  }
}

Json ResearchSessionsService::get_research_sessions() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["sessions"] = sessions_->get_all();
  return answer;
}

Json ResearchSessionsService::load_research_session(const std::string& session_id) {
  Json session = sessions_->get(session_id);
  Json answer = Json::object();
  // A null from the store means no such session: the page gets ok false and `session` null,
  // without an exception.
  answer["ok"] = !session.is_null();
  answer["session"] = session;
  answer["message"] = session.is_null() ? "研究会话不存在" : "研究会话已载入";
  return answer;
}

Json ResearchSessionsService::delete_research_session(const std::string& session_id) {
  try {
    bool removed = sessions_->delete_session(session_id);
    Json answer = Json::object();
    answer["ok"] = true;
    // Deleting nothing is not a failure: ok stays true and `removed` is false.
    answer["removed"] = removed;
    answer["sessions"] = sessions_->get_all();
    return answer;
  } catch (const IoError& error) {
    return failure(error, "研究会话删除失败");
  }
}

Json ResearchSessionsService::save_research_alert(const Json& payload) {
  try {
    Json alert = sessions_->save_alert(payload);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["alert"] = std::move(alert);
    answer["alerts"] = sessions_->get_alerts();
    answer["message"] = "检索提醒已保存";
    return answer;
  } catch (const Error& error) {
    return failure(error, "检索提醒保存失败");
  }
}

Json ResearchSessionsService::get_research_alerts() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["alerts"] = sessions_->get_alerts();
  return answer;
}

Json ResearchSessionsService::delete_research_alert(const std::string& alert_id) {
  try {
    bool removed = sessions_->delete_alert(alert_id);
    Json answer = Json::object();
    // Means the store call ended without an IoError; whether an alert was actually deleted is told
    // by `removed`.
    answer["ok"] = true;
    answer["removed"] = removed;
    answer["alerts"] = sessions_->get_alerts();
    return answer;
  } catch (const IoError& error) {
    return failure(error, "检索提醒删除失败");
  }
}

}  // namespace mirandel::api
