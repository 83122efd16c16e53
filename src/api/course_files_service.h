#pragma once
// Course files and folders: the multi-file dialog of add_course_files on the main window, and
// the store's changes of folders and files.
#include <memory>
#include <string>

#include "api/web_window.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class CourseFilesService : public WorkspaceService {
 public:
  CourseFilesService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window);

  // Opens the multi-file dialog on the main window and adds the chosen files to the course.
  Json add_course_files(const std::string& project_id, const std::string& course_id);
  static constexpr auto create_folder =
      store_change<CourseFilesService, &workspace::WorkspaceStore::create_folder, "文件夹已创建">;
  static constexpr auto rename_folder =
      store_change<CourseFilesService, &workspace::WorkspaceStore::rename_folder, "文件夹已重命名">;
  static constexpr auto delete_folder =
      store_change<CourseFilesService, &workspace::WorkspaceStore::delete_folder, "文件夹已删除">;
  // A null folder id moves the file to the unsorted area.
  static constexpr auto move_file_to_folder =
      store_change<CourseFilesService, &workspace::WorkspaceStore::move_file_to_folder, "文件已移动">;
  static constexpr auto delete_course_file = store_change<CourseFilesService, &workspace::WorkspaceStore::delete_file,
                                                          "已永久删除文件（含课程副本与原始文件）">;
  static constexpr auto unlink_course_file =
      store_change<CourseFilesService, &workspace::WorkspaceStore::unlink_file, "已从软件中移除文件（磁盘文件已保留）">;

 private:
  std::shared_ptr<WindowSlot> main_window_;
};

}  // namespace mirandel::api
