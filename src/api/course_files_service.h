#pragma once
// Course files and folders: the multi-file dialog of add_course_files on the main window and
// thin wrappers around the workspace store.
#include <memory>

#include "api/web_window.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class CourseFilesService : public WorkspaceService {
 public:
  CourseFilesService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window);

  // Opens the multi-file dialog on the main window and adds the chosen files to the course.
  Json add_course_files(const Json& project_id, const Json& course_id);
  Json create_folder(const Json& project_id, const Json& course_id, const Json& name);
  Json rename_folder(const Json& project_id, const Json& course_id, const Json& folder_id, const Json& name);
  Json delete_folder(const Json& project_id, const Json& course_id, const Json& folder_id);
  // A null folder id moves the file to the unsorted area.
  Json move_file_to_folder(const Json& project_id, const Json& course_id, const Json& file_id, const Json& folder_id);
  Json delete_course_file(const Json& project_id, const Json& course_id, const Json& file_id);
  Json unlink_course_file(const Json& project_id, const Json& course_id, const Json& file_id);

 private:
  std::shared_ptr<WindowSlot> main_window_;
};

}  // namespace mirandel::api
