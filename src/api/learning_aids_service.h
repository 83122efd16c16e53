#pragma once
// The AI learning aids of a course: flashcard drafts, a knowledge classification draft and a
// detailed mind map, each made by the AI service from the course's material and handed to the
// page as a draft. Only the confirming calls write: the edited cards into the deck, the
// classification into the course's map; the page's drawing of a detailed map is saved as a
// PNG file the person chooses.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend_client.h"
#include "ai/course_material.h"
#include "api/web_window.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

// The question whose context feeds the card drafts: one whole-phrase term, so the material
// keeps its gathering order.
inline constexpr const char* FLASHCARD_DRAFT_QUERY = "课程核心知识点";
inline constexpr const char* MIND_MAP_IMAGE_PREFIX = "data:image/png;base64,";
// 40 MiB of decoded image.
inline constexpr size_t MAX_MIND_MAP_IMAGE_BYTES = 41943040;
inline constexpr const char* DEFAULT_MIND_MAP_IMAGE_NAME = "详细思维导图.png";

class LearningAidsService : public WorkspaceService {
 public:
  // `wait_for_backend` runs before every request to the AI service (it waits for a service
  // this program is still starting); null waits for nothing.
  LearningAidsService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window,
                      std::shared_ptr<ai::CourseMaterial> material, std::shared_ptr<ai::BackendClient> backend,
                      std::function<void()> wait_for_backend);

  // Card drafts from the course's material: `data` with `cards` (each naming one of the sent
  // sources gets that source as `source`), `context_stats` and `request_id`. Writes nothing.
  // `count` null means 10; the client keeps it within 1..20. An empty scope is the course.
  Json generate_ai_flashcard_drafts(const std::string& project_id, const std::string& course_id, const Json& count,
                                    const std::string& source_scope);
  // The drafts as the person edited them, at most 20, deduplicated by front, in one change.
  Json save_flashcard_drafts(const std::string& project_id, const std::string& course_id, const Json& cards);
  // A classification draft of the course (or of one paper's abstract when `paper_id` is given):
  // the service's `data` and `meta`, unchanged. Writes nothing.
  Json classify_course_knowledge(const std::string& project_id, const std::string& course_id, const Json& paper_id);
  // Appends the confirmed draft's categories under a new root of the course's map.
  Json apply_course_classification(const std::string& project_id, const std::string& course_id, const Json& categories,
                                   const std::string& provider);
  // A detailed map from the material that has text; not stored, the page draws it.
  Json generate_detailed_mind_map(const std::string& project_id, const std::string& course_id, const Json& paper_id);
  // Saves a PNG data URL from the page where the person chooses in the save dialog; the file
  // always ends in ".png".
  Json save_mind_map_image(const Json& data_url, const std::string& default_name);

 private:
  // Classification and detailed map share their gathering; `messages` words the refusals.
  struct KnowledgeMessages;
  Json knowledge_call(const std::string& project_id, const std::string& course_id, const Json& paper_id,
                      bool require_text, const KnowledgeMessages& messages,
                      const std::function<Json(const std::string&, const Json&)>& call, const char* success);
  void wait_for_backend();

  std::shared_ptr<WindowSlot> main_window_;
  std::shared_ptr<ai::CourseMaterial> material_;
  std::shared_ptr<ai::BackendClient> backend_;
  std::function<void()> wait_for_backend_;
};

// Suggested file name of a saved map image: the nine characters file systems refuse removed,
// trimmed, the default when nothing is left, and ".png" appended unless it ends so (any case).
std::string mind_map_image_name(const std::string& default_name);
// Standard Base64 with padding, nothing else allowed (no white space, no URL alphabet);
// nothing when the text is not exactly that.
std::optional<std::string> decode_strict_base64(std::string_view text);

}  // namespace mirandel::api
