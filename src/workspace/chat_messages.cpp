// The compact copy of a course's chat kept in the workspace document.
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

// Reduces a course's chat to role, text, status, citations and sources within fixed limits, then
// replaces the course's stored chat with the result. save_chat_messages runs each message through
// compact_message, drops those that come back null and trims the list before opening the document,
// so the change itself only looks up the course and assigns.
constexpr size_t MAX_MESSAGES = 100;
constexpr size_t MAX_TEXT_CHARS = 2000;
constexpr size_t MAX_CITATIONS = 24;
constexpr size_t MAX_CITATION_CHARS = 32;
constexpr size_t MAX_SOURCES = 12;
constexpr size_t MAX_SOURCE_FIELD_CHARS = 500;

// Null, false, zero and empty texts are no citation.
bool empty_citation(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  // Matches 0.0 as well as 0, so neither is stored as the citation "0".
  if (value.is_number()) return value == 0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();
}

// Returns null for a message not worth keeping: not an object, a role other than user or
// assistant, or a blank text. The caller skips nulls.
Json compact_message(const Json& message) {
  if (!message.is_object()) return nullptr;
  auto role = message.find("role");
  if (role == message.end() || !role->is_string() || (*role != "user" && *role != "assistant")) return nullptr;
  std::string body = text::trim(json_text(message.value("text", Json())));
  if (body.empty()) return nullptr;
  Json kept = Json::object();
  kept["role"] = *role;
  kept["text"] = text::cut(body, MAX_TEXT_CHARS);
  // A stopped or failed answer stays marked, so that a failure text never reads as an answer.
  if (auto status = message.find("status");
      *role == "assistant" && status != message.end() && (*status == "stopped" || *status == "failed")) {
    kept["status"] = *status;
  }
  if (auto citations = message.find("citations"); citations != message.end() && citations->is_array()) {
    Json list = Json::array();
    // The limit counts positions, not kept entries: of 30 citations only the first 24 are read,
    // and empty ones among them are not made up for by later ones.
    for (size_t i = 0; i < citations->size() && i < MAX_CITATIONS; ++i) {
      const Json& citation = (*citations)[i];
      if (!empty_citation(citation)) list.push_back(text::cut(json_text(citation), MAX_CITATION_CHARS));
    }
    kept["citations"] = std::move(list);
  }
  if (auto sources = message.find("sources"); sources != message.end() && sources->is_array()) {
    Json list = Json::array();
    for (size_t i = 0; i < sources->size() && i < MAX_SOURCES; ++i) {
      const Json& source = (*sources)[i];
      if (!source.is_object()) continue;
      Json item = Json::object();
      // Only these six fields are copied, each as text; anything else in a source is dropped.
      for (const char* key : {"id", "source_key", "type", "title", "location", "excerpt"}) {
        auto it = source.find(key);
        if (it != source.end() && !it->is_null()) item[key] = text::cut(json_text(*it), MAX_SOURCE_FIELD_CHARS);
      }
      list.push_back(std::move(item));
    }
    if (!list.empty()) kept["sources"] = std::move(list);
  }
  return kept;
}

}  // namespace

void WorkspaceStore::save_chat_messages(const std::string& project_id, const std::string& course_id,
                                        const Json& messages) {
  Json kept = Json::array();
  if (messages.is_array()) {
    for (const Json& message : messages) {
      Json compact = compact_message(message);
      if (!compact.is_null()) kept.push_back(std::move(compact));
    }
  }
  // Keeps the newest messages, at the end of the list: with 130 kept, the first 30 are erased.
  // Discarded messages are already gone and don't count.
  if (kept.size() > MAX_MESSAGES) kept.erase(kept.begin(), kept.end() - static_cast<long>(MAX_MESSAGES));
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    course["chat_messages"] = std::move(kept);
    _touch(project, course, _now());
  });
}

}  // namespace mirandel::workspace
