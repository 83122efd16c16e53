/*
 * Lets the user pick files in a dialog on the main window and adds them to a course through the
 * workspace store, answering with the updated projects.
 */
#include "api/course_files_service.h"

#include "core/errors.h"

namespace mirandel::api {

namespace {

// Built on the first call and kept for the program's life, so the returned reference stays valid.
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

Json CourseFilesService::add_course_files(const std::string& project_id, const std::string& course_id) {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  try {
    auto chosen = window->open_file_dialog("选择课程文件", course_file_filters(), true);
    // Closing the dialog and choosing nothing are both answered as cancelled, and the store is not
    // touched.
    if (!chosen || chosen->empty()) return envelope_->cancelled();
    int added = store().add_files(project_id, course_id, *chosen);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["cancelled"] = false;
    answer["projects"] = envelope_->written_projects();
    // The store's count decides the message: 2 reports two added files, while 0 says the chosen
    // files were already there.
    answer["message"] = added > 0 ? "已添加 " + std::to_string(added) + " 个文件" : "所选文件已在课程中";
    return answer;
  } catch (const ValidationError& error) {
    // Store errors are caught ahead of the general handler, whose message blames the dialog.
    return failure(error, "无法添加文件");
  } catch (const IoError& error) {
    return failure(error, "无法添加文件");
  } catch (const std::exception&) {
    return failure("文件选择窗口打开失败，请稍后重试");
  }
}

}  // namespace mirandel::api
