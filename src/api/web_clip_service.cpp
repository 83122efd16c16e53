#include "api/web_clip_service.h"

#include <filesystem>

#include "content/charset_decoding.h"
#include "content/utf8_decoding.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

namespace fs = std::filesystem;

constexpr size_t TXT_TITLE_LENGTH = 5;

// UTF-8 (with or without a byte-order mark), else GB18030; empty text when neither fits.
std::string decode_txt(std::string_view bytes) {
  std::string_view unmarked = content::without_bom(bytes);
  if (text::is_valid_utf8(unmarked)) return std::string(unmarked);
  return content::to_utf8_strict(bytes, "GB18030").value_or("");
}

// The first characters of `body` that are not white space.
std::string txt_title(std::string_view body) {
  std::u32string title;
  for (char32_t cp : text::decode(body)) {
    if (text::is_space(cp)) continue;
    title += cp;
    if (title.size() == TXT_TITLE_LENGTH) break;
  }
  return text::encode(title);
}

}  // namespace

WebClipService::WebClipService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window)
    : WorkspaceService(std::move(envelope)), main_window_(std::move(main_window)) {}

Json WebClipService::import_course_note_txt(const std::string& project_id, const std::string& course_id) {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  try {
    auto chosen = window->open_file_dialog("选择 TXT 文件", {FileFilter{"文本文件 (*.txt)", {"*.txt"}}}, false);
    if (!chosen || chosen->empty()) return envelope_->cancelled();
    const fs::path path = chosen->front();
    if (text::to_lower_ascii(path.extension().string()) != ".txt") return failure("仅支持导入 TXT 文本文件");
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return failure("文件不存在，请确认路径");
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > MAX_TXT_BYTES) return failure("TXT 文件过大（超过 5 MB），无法导入");
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) return failure("TXT 文件读取失败，请检查文件后重试");

    const std::string body = decode_txt(*bytes);
    if (text::trim(body).empty()) return failure("TXT 文件内容为空");
    const std::string title = txt_title(body);
    Json source = Json::object();
    source["kind"] = "txt_file";
    // File names need not be UTF-8 on Linux, the workspace document must be.
    source["title"] = text::to_valid_utf8(path.filename().string());
    source["path"] = text::to_valid_utf8(path.string());
    store().add_note(project_id, course_id, title, body, "txt_import", source);

    Json answer = Json::object();
    answer["ok"] = true;
    answer["cancelled"] = false;
    answer["projects"] = envelope_->written_projects();
    answer["message"] = "已导入 TXT 笔记：《" + title + "》";
    return answer;
  } catch (const ValidationError& error) {
    return failure(error, "TXT 笔记导入失败");
  } catch (const IoError& error) {
    return failure(error, "TXT 笔记导入失败");
  } catch (const std::exception& error) {
    log::warning(std::string("TXT import failed: ") + error.what());
    return failure("TXT 文件读取失败，请检查文件后重试");
  }
}

}  // namespace mirandel::api
