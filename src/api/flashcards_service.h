#pragma once
// Flashcards: adding, deleting, reviewing on the spaced schedule, and local generation.
#include <memory>

#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class FlashcardsService : public WorkspaceService {
 public:
  explicit FlashcardsService(std::shared_ptr<WorkspaceEnvelope> envelope);

  Json add_flashcard(const Json& project_id, const Json& course_id, const Json& front, const Json& back);
  Json delete_flashcard(const Json& project_id, const Json& course_id, const Json& card_id);
  Json review_flashcard(const Json& project_id, const Json& course_id, const Json& card_id, const Json& remembered,
                        const Json& review_token);
  // Local generation from notes, parsed files or paper abstracts; `generated` counts the cards.
  Json generate_flashcards(const Json& project_id, const Json& course_id, const Json& source);
};

}  // namespace mirandel::api
