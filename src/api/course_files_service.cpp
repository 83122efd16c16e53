#include "api/course_files_service.h"

#include "core/errors.h"

namespace mirandel::api {

namespace {

const std::vector<FileFilter>& course_file_filters() {
  static const std::vector<FileFilter> filters = {
      {"学习资料 (*.pdf;*.ppt;*.pptx;*.doc;*.docx;*.txt;*.md;*.png;*.jpg;*.jpeg)",
       {"*.pdf", "*.ppt", "*.pptx", "*.doc", "*.docx", "*.txt", "*.md", "*.png", "*.jpg", "*.jpeg"}},
      // "*" rather than "*.*": on Linux a file name need not contain a dot.
      {"所有文件 (*.*)", {"*"}},
  };
  return filters;
}

}  // namespace

CourseFilesService::CourseFilesService(std::shared_ptr<WorkspaceEnvelope> envelope,
                                       std::shared_ptr<WindowSlot> main_window)
    : WorkspaceService(std::move(envelope)), main_window_(std::move(main_window)) {}

Json CourseFilesService::add_course_files(const Json& project_id, const Json& course_id) {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  try {
    auto chosen = window->open_file_dialog("选择课程文件", course_file_filters(), true);
    Json answer = Json::object();
    answer["ok"] = true;
    if (!chosen || chosen->empty()) {
      answer["cancelled"] = true;
      answer["projects"] = envelope_->public_projects();
      return answer;
    }
    int added = store().add_files(json_text(project_id), json_text(course_id), *chosen);
    answer["cancelled"] = false;
    answer["projects"] = envelope_->written_projects();
    answer["message"] = added > 0 ? "已添加 " + std::to_string(added) + " 个文件" : "所选文件已在课程中";
    return answer;
  } catch (const ValidationError& error) {
    return failure(error, "无法添加文件");
  } catch (const IoError& error) {
    return failure(error, "无法添加文件");
  } catch (const std::exception&) {
    return failure("文件选择窗口打开失败，请稍后重试");
  }
}

Json CourseFilesService::create_folder(const Json& project_id, const Json& course_id, const Json& name) {
  return envelope_->change([&] { return store().create_folder(json_text(project_id), json_text(course_id), name); },
                           "文件夹已创建");
}

Json CourseFilesService::rename_folder(const Json& project_id, const Json& course_id, const Json& folder_id,
                                       const Json& name) {
  return envelope_->change(
      [&] { return store().rename_folder(json_text(project_id), json_text(course_id), json_text(folder_id), name); },
      "文件夹已重命名");
}

Json CourseFilesService::delete_folder(const Json& project_id, const Json& course_id, const Json& folder_id) {
  return envelope_->change(
      [&] { return store().delete_folder(json_text(project_id), json_text(course_id), json_text(folder_id)); },
      "文件夹已删除");
}

Json CourseFilesService::move_file_to_folder(const Json& project_id, const Json& course_id, const Json& file_id,
                                             const Json& folder_id) {
  std::optional<std::string> folder = folder_id.is_null() ? std::nullopt : std::optional(json_text(folder_id));
  return envelope_->change(
      [&] {
        return store().move_file_to_folder(json_text(project_id), json_text(course_id), json_text(file_id), folder);
      },
      "文件已移动");
}

Json CourseFilesService::delete_course_file(const Json& project_id, const Json& course_id, const Json& file_id) {
  return envelope_->change(
      [&] { return store().delete_file(json_text(project_id), json_text(course_id), json_text(file_id)); },
      "已永久删除文件（含课程副本与原始文件）");
}

Json CourseFilesService::unlink_course_file(const Json& project_id, const Json& course_id, const Json& file_id) {
  return envelope_->change(
      [&] { return store().unlink_file(json_text(project_id), json_text(course_id), json_text(file_id)); },
      "已从软件中移除文件（磁盘文件已保留）");
}

}  // namespace mirandel::api
