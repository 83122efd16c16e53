#pragma once
// Stand-in for the chat transcript store until course chat is built: there are no
// transcripts yet, so deleting those of a project or course has nothing to remove.
#include <string>

namespace mirandel::ai {

class ChatTranscriptStore {
 public:
  void delete_project(const std::string& /*project_id*/) {}
  void delete_course(const std::string& /*project_id*/, const std::string& /*course_id*/) {}
};

}  // namespace mirandel::ai
