#pragma once
// Saved research sessions and search alerts: thin wrappers around the research session store.
#include <memory>
#include <string>

#include "core/json.h"
#include "research/research_session_store.h"

namespace mirandel::api {

class ResearchSessionsService {
 public:
  explicit ResearchSessionsService(std::shared_ptr<research::ResearchSessionStore> sessions);

  Json save_research_session(const Json& payload);
  Json get_research_sessions();
  Json load_research_session(const std::string& session_id);
  Json delete_research_session(const std::string& session_id);
  Json save_research_alert(const Json& payload);
  Json get_research_alerts();
  Json delete_research_alert(const std::string& alert_id);

 private:
  std::shared_ptr<research::ResearchSessionStore> sessions_;
};

}  // namespace mirandel::api
