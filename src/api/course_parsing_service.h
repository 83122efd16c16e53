#pragma once
// Course file parsing and classification: one file's text extracted on request (documents by
// the limited parse child, images recognised by the AI service) and kept as its extraction,
// and the AI's sorting of a course's unsorted files into folders, moved on disk and in the
// workspace.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/backend_client.h"
#include "ai/course_material.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

// Images larger than this are refused before they are read: 15 MiB.
inline constexpr size_t MAX_RECOGNISED_IMAGE_BYTES = 15728640;
// Text of each file sent for classification, in characters.
inline constexpr size_t CLASSIFY_TEXT_CHARS = 6000;

class CourseParsingService : public WorkspaceService {
 public:
  // `wait_for_backend` runs before every request to the AI service; null waits for nothing.
  // `parse` defaults to the isolated document parser.
  CourseParsingService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<ai::BackendClient> backend,
                       std::function<void()> wait_for_backend, ai::DocumentParser parse = nullptr);

  // Extracts the file's text and stores it as its extraction; answers the updated projects.
  Json parse_course_file(const std::string& project_id, const std::string& course_id, const std::string& file_id);
  // Sorts the course's unsorted files into folders named by the AI service, parsing those
  // without stored text first. Folders made and files moved before a failure stay.
  Json classify_course_files(const std::string& project_id, const std::string& course_id);

 private:
  // The course as stored now, or nothing when the project or course is missing.
  std::optional<Json> find_course(const std::string& project_id, const std::string& course_id);
  // Parses one file record of the course and stores its extraction; ok false answers carry
  // the user's message. Throws what the parser and the store throw.
  Json parse_file(const std::string& project_id, const std::string& course_id, const Json& file);
  Json recognize_image(const std::string& project_id, const std::string& course_id, const std::string& file_id,
                       const std::string& path);
  // The stored extraction's section texts joined by line feeds, cut for classification.
  std::string stored_text(const std::string& file_id) const;

  std::shared_ptr<ai::BackendClient> backend_;
  std::function<void()> wait_for_backend_;
  ai::DocumentParser parse_;
};

}  // namespace mirandel::api
