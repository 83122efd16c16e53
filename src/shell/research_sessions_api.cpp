// The page API of saved research sessions and search alerts: thin wrappers around the
// research session store.
#include "shell/desktop_api.h"

namespace mirandel::shell {

namespace {

// An error with an empty text would leave the user without a message, so the fallback is used when
// the first character of what() is the terminator.
Json failure(const Error& error, const char* fallback) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["message"] = *error.what() ? error.what() : fallback;
  return answer;
}

}  // namespace

Json DesktopApi::save_research_session(const Json& payload) {
  try {
    Json session = research_sessions->save(payload);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["session"] = std::move(session);
    // Read after the save, so the list reflects the stored state and the page needs no second
    // call.
    answer["sessions"] = research_sessions->get_all();
    answer["message"] = "研究会话已保存";
    return answer;
  } catch (const Error& error) {
    return failure(error, "研究会话保存失败");
  }
}

Json DesktopApi::get_research_sessions() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["sessions"] = research_sessions->get_all();
  return answer;
}

Json DesktopApi::load_research_session(const Json& session_id) {
  // The store gives null for an id it does not have; that becomes ok false with a null session and
  // its own message, not an exception.
  Json session = research_sessions->get(json_text(session_id));
  Json answer = Json::object();
  answer["ok"] = !session.is_null();
  answer["session"] = session;
  answer["message"] = session.is_null() ? "研究会话不存在" : "研究会话已载入";
  return answer;
}

Json DesktopApi::delete_research_session(const Json& session_id) {
  try {
    // An id that matches nothing is no failure: ok stays true and removed is false. Only IoError
    // is turned into an answer here, whereas saving catches every Error; other exceptions pass to
    // the caller.
    bool removed = research_sessions->delete_session(json_text(session_id));
    Json answer = Json::object();
    answer["ok"] = true;
    answer["removed"] = removed;
    answer["sessions"] = research_sessions->get_all();
    return answer;
  } catch (const IoError& error) {
    return failure(error, "研究会话删除失败");
  }
}

Json DesktopApi::save_research_alert(const Json& payload) {
  try {
    Json alert = research_sessions->save_alert(payload);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["alert"] = std::move(alert);
    // The list is fetched inside the try, so an Error raised while reading it also becomes a
    // failure answer.
    answer["alerts"] = research_sessions->get_alerts();
    answer["message"] = "检索提醒已保存";
    return answer;
  } catch (const Error& error) {
    return failure(error, "检索提醒保存失败");
  }
}

Json DesktopApi::get_research_alerts() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["alerts"] = research_sessions->get_alerts();
  return answer;
}

Json DesktopApi::delete_research_alert(const Json& alert_id) {
  try {
    // Follows delete_research_session: removed tells whether anything was deleted, and the list is
    // read afterwards so that it no longer holds the alert.
    bool removed = research_sessions->delete_alert(json_text(alert_id));
    Json answer = Json::object();
    answer["ok"] = true;
    answer["removed"] = removed;
    answer["alerts"] = research_sessions->get_alerts();
    return answer;
  } catch (const IoError& error) {
    return failure(error, "检索提醒删除失败");
  }
}

}  // namespace mirandel::shell
