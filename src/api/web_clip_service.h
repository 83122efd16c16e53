#pragma once
// Bringing outside text into a course: a local TXT file imported as a note.
#include <cstdint>
#include <memory>
#include <string>

#include "api/web_window.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class WebClipService : public WorkspaceService {
 public:
  // Larger files are refused before they are read: a note of that size is not a note.
  static constexpr std::uintmax_t MAX_TXT_BYTES = 5 * 1024 * 1024;

  WebClipService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window);

  // Opens the one-file dialog for a .txt file on the main window and adds its text to the
  // course as a note, titled by its first five non-blank characters. The text is read as
  // UTF-8 (a byte-order mark dropped), else GB18030.
  Json import_course_note_txt(const std::string& project_id, const std::string& course_id);

 private:
  std::shared_ptr<WindowSlot> main_window_;
};

}  // namespace mirandel::api
