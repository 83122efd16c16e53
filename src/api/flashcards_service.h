#pragma once
// Flashcards: adding, deleting, reviewing on the spaced schedule, and local generation.
#include <memory>
#include <string>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class FlashcardsService : public WorkspaceService {
 public:
  explicit FlashcardsService(std::shared_ptr<WorkspaceEnvelope> envelope);

  static constexpr auto add_flashcard =
      store_change<FlashcardsService, &workspace::WorkspaceStore::add_flashcard, "卡片已添加">;
  static constexpr auto delete_flashcard =
      store_change<FlashcardsService, &workspace::WorkspaceStore::delete_flashcard, "卡片已删除">;
  // `remembered` is read by its truth, as a script would (a flag may come as 1 or 0).
  Json review_flashcard(const std::string& project_id, const std::string& course_id, const std::string& card_id,
                        const Json& remembered, const Json& review_token);
  // Local generation from notes, parsed files or paper abstracts; `generated` counts the cards.
  Json generate_flashcards(const std::string& project_id, const std::string& course_id, const Json& source);
};

}  // namespace mirandel::api
