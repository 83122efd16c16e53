/*
 * Extracts the text of course files, and lets the AI service sort files without a folder into
 * folders. Both jobs work on a copy of the course taken by find_course, so no workspace lock is
 * held during slow parsing or service calls. parse_file sends images to the service and other
 * files to the local parser, and either result is saved through the store. Classification reads
 * that saved text back, parses files that have none, and then applies the returned assignments one
 * by one.
 */
#include "api/course_parsing_service.h"

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <vector>

#include "content/isolated_parser.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

namespace fs = std::filesystem;

constexpr const char* FILE_NOT_FOUND_MESSAGE = "找不到该课程文件，请刷新后重试";
constexpr const char* PARSE_FAILED_MESSAGE = "文件解析失败";
constexpr const char* CLASSIFY_FAILED_MESSAGE = "AI 分类失败";
constexpr const char* IMAGE_STATUS = "图片已识别";
constexpr const char* UNSORTED_FOLDER_NAME = "待分类";
// How many unreadable files the answer names.
constexpr size_t NAMED_UNREADABLE_FILES = 5;

constexpr std::array IMAGE_EXTENSIONS = {"bmp", "gif", "jpg", "png", "jpeg", "webp"};

// Goes by the name alone, ignoring case: "Photo.PNG" gives ".png", loses its dot and matches
// "png". A name without an extension is no image.
bool is_image_path(const std::string& path) {
  std::string extension = text::to_lower_ascii(fs::path(path).extension().string());
  if (extension.empty()) return false;
  extension.erase(0, 1);
  for (const char* image : IMAGE_EXTENSIONS) {
    if (extension == image) return true;
  }
  return false;
}

std::string base64(const std::string& bytes) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // closing NUL, hence the extra byte. For 4 bytes that is 4 * 2 + 1 = 9; the call returns 8, and
  // the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string id_of(const Json& record) { return record.is_object() ? json_text(record.value("id", Json())) : ""; }

// The fallback also replaces a value that is present but empty.
std::string text_or(const Json& record, const char* key, const char* fallback) {
  std::string value = record.is_object() ? json_text(record.value(key, Json())) : "";
  return value.empty() ? fallback : value;
}

// Returns a reference into `record`, or to a shared empty array when the member is missing or of
// another type. The record must outlive the result, so a temporary must not be passed.
const Json& array_member(const Json& record, const char* key) {
  static const Json empty = Json::array();
  if (!record.is_object()) return empty;
  auto it = record.find(key);
  return it != record.end() && it->is_array() ? *it : empty;
}

// Works on const and mutable arrays alike and returns the matching pointer type;
// classify_course_files needs the mutable one to update its copy. The first match wins, and the
// pointer is good only while the array is neither changed nor replaced.
template <typename Records>
auto find_by_id(Records& records, const std::string& id) -> decltype(&*records.begin()) {
  for (auto& record : records) {
    if (record.is_object() && id_of(record) == id) return &record;
  }
  return nullptr;
}

// The course's folder whose name matches `name` ignoring case, with full case folding.
const Json* folder_named(const Json& course, const std::string& name) {
  const std::string folded = text::casefold(name);
  for (const Json& folder : array_member(course, "folders")) {
    if (folder.is_object() && text::casefold(json_text(folder.value("name", Json()))) == folded) return &folder;
  }
  return nullptr;
}

// Lets callers look up fields without checking the reply first. Like array_member, it may refer
// into its argument, so the reply must stay alive.
const Json& data_of(const Json& reply) {
  static const Json empty = Json::object();
  auto data = reply.find("data");
  return data != reply.end() && data->is_object() ? *data : empty;
}

// Takes at most `count` names and puts the separator only between them: seven names with a count
// of 5 give the first five and four separators.
std::string joined(const std::vector<std::string>& names, size_t count, const std::string& separator) {
  std::string out;
  for (size_t n = 0; n < names.size() && n < count; ++n) {
    if (n > 0) out += separator;
    out += names[n];
  }
  return out;
}

}  // namespace

CourseParsingService::CourseParsingService(std::shared_ptr<WorkspaceEnvelope> envelope,
                                           std::shared_ptr<ai::BackendClient> backend,
                                           std::function<void()> wait_for_backend, ai::DocumentParser parse)
    : WorkspaceService(std::move(envelope)),
      backend_(std::move(backend)),
      wait_for_backend_(std::move(wait_for_backend)),
      parse_(parse ? std::move(parse) : ai::DocumentParser([](const std::string& path) {
        // Used when no parser is passed in.
        return content::parse_document_isolated(path);
      })) {}

// Returns a copy, since pointers into the document must not be used after with_document returns.
// Later changes in the store do not show in it; call again to see them.
std::optional<Json> CourseParsingService::find_course(const std::string& project_id, const std::string& course_id) {
  return store().with_document([&](const Json& doc) -> std::optional<Json> {
    const Json* project = doc.is_array() ? find_by_id(doc, project_id) : nullptr;
    const Json* course = project ? find_by_id(array_member(*project, "courses"), course_id) : nullptr;
    if (!course) return std::nullopt;
    return *course;
  });
}

Json CourseParsingService::parse_course_file(const std::string& project_id, const std::string& course_id,
                                             const std::string& file_id) {
  try {
    std::optional<Json> course = find_course(project_id, course_id);
    // Points into the local `course` copy, which lives until parse_file has returned.
    const Json* file = course ? find_by_id(array_member(*course, "files"), file_id) : nullptr;
    if (!file) return failure(FILE_NOT_FOUND_MESSAGE);
    return parse_file(project_id, course_id, *file);
  } catch (const ValidationError& error) {
    return failure(error, PARSE_FAILED_MESSAGE);
  } catch (const IoError& error) {
    return failure(error, PARSE_FAILED_MESSAGE);
  }
}

// Has two ways to fail: image problems come back as an answer with `ok` false, while parser and
// store errors may be thrown. Callers must handle both, as classify_course_files does.
Json CourseParsingService::parse_file(const std::string& project_id, const std::string& course_id, const Json& file) {
  const std::string file_id = id_of(file);
  const std::string path = json_text(file.value("path", Json()));
  if (is_image_path(path)) return recognize_image(project_id, course_id, file_id, path);

  Json record = parse_(path);
  // Saved before the projects are read for the answer, so they are taken after the change.
  store().save_file_extraction(project_id, course_id, file_id, record);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["projects"] = envelope_->written_projects();
  answer["message"] = "本地文字提取完成：" + json_text(record.value("section_count", Json(0))) + " 个位置，" +
                      json_text(record.value("character_count", Json(0))) + " 字符";
  return answer;
}

Json CourseParsingService::recognize_image(const std::string& project_id, const std::string& course_id,
                                           const std::string& file_id, const std::string& path) {
  constexpr const char* UNREADABLE = "图片文件无法读取，可能已移动或删除";
  constexpr const char* TOO_LARGE = "图片过大（超过 15MB），请压缩后重试";
  // The size is known before reading, so a huge file is never loaded.
  std::error_code ec;
  // With the error code a missing or unreachable file gives an answer here instead of an
  // exception.
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return failure(UNREADABLE);
  // A file of exactly the limit is accepted; only a larger one is refused.
  if (size > MAX_RECOGNISED_IMAGE_BYTES) return failure(TOO_LARGE);
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) return failure(UNREADABLE);
  if (bytes->empty()) return failure("图片文件为空");
  // The file may have grown between the size check and the read, so the bytes actually read are
  // checked too.
  if (bytes->size() > MAX_RECOGNISED_IMAGE_BYTES) return failure(TOO_LARGE);

  Json reply;
  try {
    if (wait_for_backend_) wait_for_backend_();
    reply = backend_->recognize_image(base64(*bytes));
  } catch (const ai::BackendClientError& error) {
    return failure(error, "图片识别失败");
  }
  std::string recognised = text::trim(json_text(data_of(reply).value("text", Json())));
  // Returns before anything is saved, so an earlier extraction of the file is not replaced by an
  // empty one.
  if (recognised.empty()) return failure("图片中没有识别到文字");

  // Counted now because the text is moved into the section just below.
  const size_t count = text::length(recognised);
  Json section = Json::object();
  section["location"] = "图片文字";
  section["text"] = std::move(recognised);
  // Uses the fields that parse_file and stored_text read from a parser's record, so recognised
  // images can be classified like any other file.
  Json record = Json::object();
  record["status"] = "已识别";
  record["character_count"] = count;
  record["section_count"] = 1;
  record["truncated"] = false;
  record["sections"] = Json::array({std::move(section)});
  store().save_file_extraction(project_id, course_id, file_id, record, IMAGE_STATUS);

  Json answer = Json::object();
  answer["ok"] = true;
  answer["projects"] = envelope_->written_projects();
  answer["message"] = "图片识别完成：" + std::to_string(count) + " 个字符";
  return answer;
}

// Joins the saved sections with line breaks, "A" and "B" giving "A\nB", and cuts the result to the
// length sent for classification. A record without sections gives an empty text.
std::string CourseParsingService::stored_text(const std::string& file_id) const {
  Json record = envelope_->store().read_extraction_file(file_id);
  std::string text;
  bool first = true;
  for (const Json& section : array_member(record, "sections")) {
    if (!section.is_object()) continue;
    // Depends on `first` rather than on `text` being empty, so an empty opening section still gets
    // its line break.
    if (!first) text += "\n";
    first = false;
    text += json_text(section.value("text", Json()));
  }
  return text::cut(text, CLASSIFY_TEXT_CHARS);
}

Json CourseParsingService::classify_course_files(const std::string& project_id, const std::string& course_id) {
  try {
    std::optional<Json> course = find_course(project_id, course_id);
    if (!course) return failure("找不到该课程");

    Json folder_names = Json::array();
    for (const Json& folder : array_member(*course, "folders")) {
      std::string name = folder.is_object() ? json_text(folder.value("name", Json())) : "";
      if (!text::trim(name).empty()) folder_names.push_back(std::move(name));
    }

    Json files = Json::array();
    std::vector<std::string> unreadable;
    size_t auto_parsed = 0;
    for (const Json& file : array_member(*course, "files")) {
      // Only files without a folder are sent; those already filed are left alone.
      if (!file.is_object() || !json_text(file.value("folder_id", Json())).empty()) continue;
      const std::string file_id = id_of(file);
      const std::string name = text_or(file, "name", "未命名文件");
      std::string content = stored_text(file_id);
      // No usable saved text, so the file is parsed now. This saves the extraction as well, and
      // the next run finds it.
      if (text::trim(content).empty()) {
        bool parsed = false;
        try {
          // A refused image does not throw, so the answer's `ok` has to be read too.
          parsed = json_truthy(parse_file(project_id, course_id, file).value("ok", Json(false)));
        } catch (const ValidationError&) {
          // A file that cannot be read is named in the answer when nothing else can be sent.
        } catch (const IoError&) {
          // The same for a file the disk refuses.
        }
        if (parsed) {
          ++auto_parsed;
          content = stored_text(file_id);
        }
      }
      // Tested again because parsing can succeed and still yield only blanks.
      if (text::trim(content).empty()) {
        unreadable.push_back(name);
        continue;
      }
      Json entry = Json::object();
      entry["file_id"] = file_id;
      entry["name"] = name;
      entry["content"] = std::move(content);
      files.push_back(std::move(entry));
    }
    if (files.empty()) {
      // Tells an empty unsorted area apart from one where every file was unreadable. If at least
      // one file has text, the run goes on without naming the others.
      if (unreadable.empty()) return failure("没有待分类的文件");
      return failure("无法读取以下文件的内容，AI 无法分类：" + joined(unreadable, NAMED_UNREADABLE_FILES, "、"));
    }

    Json reply;
    try {
      if (wait_for_backend_) wait_for_backend_();
      reply = backend_->classify_course_files(text_or(*course, "name", "课程"), folder_names, files);
    } catch (const ai::BackendClientError& error) {
      return failure(error, CLASSIFY_FAILED_MESSAGE);
    }

    size_t moved = 0;
    auto assignments = data_of(reply).find("assignments");
    // Without an assignments object nothing is moved, and the answer reports 0 files.
    if (assignments != data_of(reply).end() && assignments->is_object()) {
      for (const auto& [file_id, value] : assignments->items()) {
        const std::string folder_name = text::trim(json_text(value));
        // A blank name or the unsorted area's own name means the file stays where it is, and no
        // folder is created for it.
        if (folder_name.empty() || folder_name == UNSORTED_FOLDER_NAME) continue;
        // Checked before any folder is created, so an id the course does not hold cannot leave an
        // empty folder behind.
        if (!find_by_id(array_member(*course, "files"), file_id)) continue;
        const Json* folder = folder_named(*course, folder_name);
        if (!folder) {
          store().create_folder(project_id, course_id, folder_name);
          // The old copy lacks the new folder, and its id is needed for the move. Reading the
          // course again also ends the life of pointers into the old copy, so the folder is looked
          // up afresh. If two files are assigned to a new "Week 1", the first creates it and the
          // second finds it here.
          course = find_course(project_id, course_id);
          if (!course) return failure("找不到该课程");
          folder = folder_named(*course, folder_name);
        }
        // The folder can still be missing under that name after the new read; the file is then
        // left unsorted and the rest go on.
        if (!folder) continue;
        const std::string folder_id = id_of(*folder);
        // The local copy follows the move, so a second assignment of the same file sees it.
        Json* file = find_by_id((*course)["files"], file_id);
        // A file already in the target folder is neither moved nor counted.
        if (!file || json_text(file->value("folder_id", Json())) == folder_id) continue;
        store().move_file_to_folder(project_id, course_id, file_id, folder_id);
        (*file)["folder_id"] = folder_id;
        // Counts completed moves only. An error thrown by a later one ends the run with a failure,
        // but the moves made so far stay in the store.
        ++moved;
      }
    }

    Json answer = Json::object();
    answer["ok"] = true;
    answer["projects"] = envelope_->public_projects();
    answer["message"] = "AI 分类完成：" + std::to_string(moved) + " 个文件已归类" +
                        (auto_parsed > 0 ? "，自动识别 " + std::to_string(auto_parsed) + " 个文件内容" : "");
    return answer;
  } catch (const ValidationError& error) {
    return failure(error, CLASSIFY_FAILED_MESSAGE);
  } catch (const IoError& error) {
    return failure(error, CLASSIFY_FAILED_MESSAGE);
  }
}

}  // namespace mirandel::api
