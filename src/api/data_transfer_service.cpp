#include "api/data_transfer_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/folded_sidecars.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/posix_io.h"
#include "core/staged_file.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

constexpr const char* NO_MAIN_WINDOW = "主窗口尚未准备完成";
constexpr const char* NOT_A_BACKUP = "不是有效的备份文件";
constexpr const char* BACKUP_INCOMPLETE = "备份文件内容不完整";
constexpr const char* BACKUP_TOO_LARGE = "备份文件过大，无法导入";
constexpr const char* EXPORT_FAILED = "导出失败";
constexpr const char* IMPORT_FAILED = "导入失败，请确认备份文件有效";
constexpr const char* RESET_FAILED = "删除本地数据失败";
constexpr const char* SAVE_DIALOG_FAILED = "无法打开保存窗口，请稍后重试";
constexpr const char* OPEN_DIALOG_FAILED = "无法打开文件选择窗口，请稍后重试";
constexpr const char* JSON_FILTER = "JSON 备份 (*.json)";

Json cancelled_answer(const char* message) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["cancelled"] = true;
  answer["message"] = message;
  return answer;
}

// A chosen name must end in ".json" (any case); another last extension is replaced by it.
fs::path with_json_extension(fs::path path) {
  if (text::to_lower_ascii(path.extension().string()) != ".json") path.replace_extension(".json");
  return path;
}

// The ids of the file records whose sidecar an export carries: every file of every course
// with an id and no extraction object embedded in the record, in stored order, once each.
std::vector<std::string> sidecar_file_ids(const Json& doc) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  auto each_object = [](const Json& owner, const char* key, auto&& visit) {
    auto list = owner.find(key);
    if (list == owner.end() || !list->is_array()) return;
    for (const Json& item : *list) {
      if (item.is_object()) visit(item);
    }
  };
  if (!doc.is_array()) return ids;
  for (const Json& project : doc) {
    if (!project.is_object()) continue;
    each_object(project, "courses", [&](const Json& course) {
      each_object(course, "files", [&](const Json& file) {
        auto id = file.find("id");
        auto embedded = file.find("extraction");
        if (id == file.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return;
        if (embedded != file.end() && embedded->is_object()) return;
        if (seen.insert(id->get<std::string>()).second) ids.push_back(id->get<std::string>());
      });
    });
  }
  return ids;
}

// Every file id the workspace's records name: the only keys an import writes a sidecar for.
std::unordered_set<std::string> workspace_file_ids(const Json& doc) {
  std::unordered_set<std::string> ids;
  for (const Json& project : doc) {
    if (!project.is_object() || !project.contains("courses") || !project["courses"].is_array()) continue;
    for (const Json& course : project["courses"]) {
      if (!course.is_object() || !course.contains("files") || !course["files"].is_array()) continue;
      for (const Json& file : course["files"]) {
        if (file.is_object() && file.contains("id") && file["id"].is_string())
          ids.insert(file["id"].get<std::string>());
      }
    }
  }
  return ids;
}

bool has_sections(const Json& extraction) {
  if (!extraction.is_object()) return false;
  auto sections = extraction.find("sections");
  return sections != extraction.end() && sections->is_array() && !sections->empty();
}

// The same check for a sidecar copied from its text: an object whose "sections" is a
// non-empty array.
bool text_has_sections(char first, const std::vector<TextMember>& members) {
  if (first != '{') return false;
  for (const TextMember& member : members) {
    if (member.key == "sections") return member.type == Json::value_t::array && !member.empty;
  }
  return false;
}

// A key names a sidecar only when it is a record id (so no separator, drive or ".." can
// reach outside the folder) of a file the imported workspace holds.
bool usable_sidecar_key(const std::string& key, const std::unordered_set<std::string>& file_ids) {
  if (key.empty() || key.find_first_of("/\\:") != std::string::npos) return false;
  return is_record_id(key) && file_ids.count(key) > 0;
}

Json empty_research_content() {
  Json content = Json::object();
  content["sessions"] = Json::array();
  content["alerts"] = Json::array();
  return content;
}

// The content an empty backup carries: what a reset writes.
Json empty_backup() {
  Json backup = Json::object();
  backup["app"] = DataTransferService::BACKUP_APP;
  backup["version"] = DataTransferService::BACKUP_VERSION;
  backup["history"] = Json::array();
  backup["favorites"] = Json::array();
  backup["workspace"] = Json::array();
  backup["research_sessions"] = empty_research_content();
  backup["ai_project_history"] = Json::array();
  backup["chat_transcripts"] = Json::array();
  return backup;
}

// The ".incoming" sidecar folder goes again unless the import got as far as swapping it in.
class IncomingFolder {
 public:
  explicit IncomingFolder(fs::path path) : path_(std::move(path)) {}
  ~IncomingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  IncomingFolder(const IncomingFolder&) = delete;
  IncomingFolder& operator=(const IncomingFolder&) = delete;

 private:
  fs::path path_;
};

}  // namespace

DataTransferService::DataTransferService(Stores stores, std::shared_ptr<WorkspaceEnvelope> envelope,
                                         std::shared_ptr<WindowSlot> main_window, std::uintmax_t max_backup_bytes)
    : stores_(std::move(stores)),
      envelope_(std::move(envelope)),
      main_window_(std::move(main_window)),
      max_backup_bytes_(max_backup_bytes) {}

std::string DataTransferService::backup_text() {
  std::string out;
  // Mostly the sidecars and the document as they stand on disk: reserved at once, so the text
  // is not copied again and again while it grows.
  std::error_code ec;
  std::uintmax_t expected = fs::file_size(envelope_->store().path(), ec);
  if (ec) expected = 0;
  for (fs::directory_iterator it(envelope_->store().extraction_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    std::uintmax_t size = it->file_size(size_ec);
    if (!size_ec) expected += size + size / 8;
  }
  out.reserve(static_cast<size_t>(expected + 65536));
  out += "{";
  bool first = true;
  auto key = [&](const char* name) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    write_json_string(out, name);
    out += ": ";
  };
  key("app");
  write_json_string(out, BACKUP_APP);
  key("version");
  write_json_string(out, BACKUP_VERSION);
  key("exported_at");
  write_json_string(out, now_iso());
  key("history");
  write_pretty(out, stores_.history->get_all(), 1);
  key("favorites");
  write_pretty(out, stores_.favorites->get_all(), 1);
  key("workspace");
  workspace::WorkspaceStore& store = envelope_->store();
  // Written straight from the store's document while its lock is held: no copy of it is made.
  std::vector<std::string> file_ids = store.with_document([&](const Json& doc) {
    write_pretty(out, doc, 1);
    return sidecar_file_ids(doc);
  });
  key("research_sessions");
  Json research = Json::object();
  research["sessions"] = stores_.research_sessions->get_all();
  research["alerts"] = stores_.research_sessions->get_alerts();
  write_pretty(out, research, 1);
  key("ai_project_history");
  write_pretty(out, stores_.ai_project_history->get_all(), 1);
  key("chat_transcripts");
  write_pretty(out, stores_.chat_transcripts->get_all(), 1);

  bool any_sidecar = false;
  std::vector<TextMember> members;
  for (const std::string& id : file_ids) {
    const size_t before = out.size();
    if (!any_sidecar) {
      key("file_extractions");
      out += "{";
    } else {
      out += ",";
    }
    out += "\n    ";
    write_json_string(out, id);
    out += ": ";
    // The sidecar's text is copied as it is checked, when it is spelled as we write it; only
    // one written otherwise is parsed and printed again.
    std::optional<std::string> bytes =
        is_record_id(id) ? read_file(store.extraction_dir() / (id + ".json")) : std::nullopt;
    members.clear();
    const size_t value_start = out.size();
    bool copied = bytes && write_pretty_from_text(out, *bytes, 2, &members);
    if (copied) {
      if (!text_has_sections(out[value_start], members)) {
        out.resize(before);
        continue;
      }
    } else {
      Json extraction = store.read_extraction_file(id);
      if (!has_sections(extraction)) {
        out.resize(before);
        continue;
      }
      write_pretty(out, extraction, 2);
    }
    any_sidecar = true;
  }
  if (any_sidecar) out += "\n  }";
  out += "\n}";
  return out;
}

Json DataTransferService::export_all_data() {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure(NO_MAIN_WINDOW);
  std::optional<std::string> chosen;
  try {
    chosen = window->save_file_dialog("导出全部数据", SUGGESTED_NAME, {FileFilter{JSON_FILTER, {"*.json"}}});
  } catch (const std::exception& error) {
    log::warning(std::string("export: save dialog failed: ") + error.what());
    return failure(SAVE_DIALOG_FAILED);
  }
  if (!chosen || chosen->empty()) return cancelled_answer("已取消导出");
  const fs::path target = with_json_extension(*chosen);
  try {
    const std::string text = backup_text();
    // A name of its own for the temporary file: the chosen folder is the person's, and a file
    // of theirs named like the target with ".tmp" must not be overwritten.
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + new_id() + ".tmp");
    write_file_atomic(target, text, temp);
  } catch (const IoError& error) {
    return failure(error, EXPORT_FAILED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["cancelled"] = false;
  answer["message"] = "备份已导出到 " + text::to_valid_utf8(target.filename().string());
  answer["path"] = text::to_valid_utf8(target.string());
  return answer;
}

namespace {

// The parts of a backup spelled as we write them, found without building the extracted texts:
// every other part parsed, each extracted text kept as the text it stands in. False (with
// `content` and `texts` to be discarded) for any other backup, which is then parsed whole.
template <typename Text>
bool split_backup(std::string_view bytes, Json& content, std::vector<Text>& texts) {
  std::vector<TextMember> parts;
  // Also the whole check: text, nesting, keys and spelling.
  if (!check_json_text(bytes, &parts)) return false;
  content = Json::object();
  for (const TextMember& part : parts) {
    // Keys are used as they are spelled: escaped ones are left to the parser.
    if (part.key.find('\\') != std::string_view::npos) return false;
    if (part.key == "file_extractions" && part.type == Json::value_t::object) {
      std::vector<TextMember> entries;
      if (!check_json_text(part.text, &entries)) return false;
      for (const TextMember& entry : entries)
        texts.push_back({entry.key, entry.text, entry.type == Json::value_t::object});
      continue;
    }
    // One level below the backup's own.
    std::optional<Json> value = parse_json_bounded(part.text, MAX_JSON_DEPTH - 1);
    if (!value) return false;
    content[std::string(part.key)] = std::move(*value);
  }
  return true;
}

}  // namespace

void DataTransferService::read_backup(const std::string& path, Backup& backup) const {
  // Non-blocking, so that a pipe chosen by mistake is refused instead of waited on.
  int fd = posix::open_file(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) throw IoError(IoError::Operation::Read, path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    throw IoError(IoError::Operation::Read, path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw IoError(IoError::Operation::Read, path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  // Refused before a byte is read: the parsed copy of a file this size takes a multiple of it.
  if (static_cast<std::uintmax_t>(info.st_size) > max_backup_bytes_) {
    ::close(fd);
    throw ValidationError(BACKUP_TOO_LARGE);
  }
  std::string bytes;
  bool read = posix::read_all(fd, bytes);
  int error = errno;
  ::close(fd);
  if (!read) throw IoError(IoError::Operation::Read, path, error);
  // The file may have grown since it was measured.
  if (bytes.size() > max_backup_bytes_) throw ValidationError(BACKUP_TOO_LARGE);
  backup.bytes = std::move(bytes);
  backup.extracted_texts.clear();
  // Its check takes only UTF-8 (in strings; ASCII around them), so a split backup is also
  // known to be UTF-8.
  if (split_backup(backup.bytes, backup.content, backup.extracted_texts)) return;
  backup.extracted_texts.clear();
  if (!text::is_valid_utf8(backup.bytes)) throw ValidationError(IMPORT_FAILED);
  std::optional<Json> parsed = parse_json_bounded(backup.bytes);
  std::string().swap(backup.bytes);
  if (!parsed) throw ValidationError(IMPORT_FAILED);
  backup.content = std::move(*parsed);
}

void DataTransferService::replace_everything(const Json& backup, const std::vector<ExtractedText>& extracted_texts) {
  // 1. Check every part before anything is written.
  auto app = backup.is_object() ? backup.find("app") : backup.end();
  if (!backup.is_object() || app == backup.end() || *app != BACKUP_APP) throw ValidationError(NOT_A_BACKUP);
  for (const char* required : {"history", "favorites", "workspace"}) {
    auto part = backup.find(required);
    if (part == backup.end() || !part->is_array()) throw ValidationError(BACKUP_INCOMPLETE);
  }
  auto part_or = [&](const char* key, Json fallback) {
    auto part = backup.find(key);
    return part == backup.end() ? fallback : *part;
  };
  const Json research =
      stores_.research_sessions->import_content(part_or("research_sessions", empty_research_content()));
  const Json runs = stores_.ai_project_history->import_content(part_or("ai_project_history", Json::array()));
  const Json transcripts = ai::ChatTranscriptStore::import_content(part_or("chat_transcripts", Json::array()));
  const Json& document = backup["workspace"];
  const std::unordered_set<std::string> file_ids = workspace_file_ids(document);
  std::vector<std::pair<std::string, const Json*>> sidecars;
  size_t skipped = 0;
  auto extractions = backup.find("file_extractions");
  if (extractions != backup.end() && extractions->is_object()) {
    for (auto entry = extractions->begin(); entry != extractions->end(); ++entry) {
      if (!entry.value().is_object()) continue;
      if (usable_sidecar_key(entry.key(), file_ids)) {
        sidecars.emplace_back(entry.key(), &entry.value());
      } else {
        ++skipped;
      }
    }
  }
  std::vector<std::pair<std::string, std::string_view>> sidecar_texts;
  for (const ExtractedText& entry : extracted_texts) {
    if (!entry.is_object) continue;
    std::string key(entry.key);
    if (usable_sidecar_key(key, file_ids)) {
      sidecar_texts.emplace_back(std::move(key), entry.text);
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) log::warning("import: skipped " + std::to_string(skipped) + " extracted texts of no workspace file");

  // 2. Write every new file beside its target.
  workspace::WorkspaceStore& store = envelope_->store();
  StagedFile history_file(stores_.history->path(), dump_pretty(backup["history"]));
  StagedFile favorites_file(stores_.favorites->path(), dump_pretty(backup["favorites"]));
  StagedFile workspace_file(store.path(), dump_pretty(document));
  StagedFile research_file(stores_.research_sessions->path(), dump_pretty(research));
  StagedFile runs_file(stores_.ai_project_history->path(), dump_pretty(runs));
  StagedFile transcripts_file(stores_.chat_transcripts->path(), dump_pretty(transcripts));
  const fs::path incoming_folder = store.prepare_incoming_extractions();
  IncomingFolder incoming(incoming_folder);
  for (const auto& [id, extraction] : sidecars) store.write_incoming_extraction(id, *extraction);
  for (const auto& [id, text] : sidecar_texts) {
    // Checked when the backup was read; printed as the store prints a sidecar.
    std::string pretty;
    pretty.reserve(text.size() + text.size() / 8);
    if (!write_pretty_from_text(pretty, text)) throw ValidationError(IMPORT_FAILED);
    write_file_durable(incoming_folder / (id + ".json"), pretty);
  }

  // 3. Replace them, each under its store's lock. The workspace goes first: it alone may still
  // refuse (a document that cannot be read is never replaced), and then nothing has changed.
  store.replace_document_and_extractions(workspace_file);
  stores_.history->replace_file(history_file);
  stores_.favorites->replace_file(favorites_file);
  stores_.research_sessions->replace_file(research_file);
  stores_.ai_project_history->replace_file(runs_file);
  stores_.chat_transcripts->replace_file(transcripts_file);
  // The global search's folded copies hold the texts just replaced: they go with them, and the
  // next search makes copies of the new ones.
  std::error_code ec;
  fs::remove_all(store.extraction_dir().parent_path() / SEARCH_INDEX_FOLDER, ec);
  if (ec) log::warning("import: search copies not removed: " + ec.message());
}

Json DataTransferService::import_all_data() {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure(NO_MAIN_WINDOW);
  std::optional<std::vector<std::string>> chosen;
  try {
    chosen = window->open_file_dialog(
        "导入备份", {FileFilter{JSON_FILTER, {"*.json"}}, FileFilter{"所有文件 (*.*)", {"*"}}}, false);
  } catch (const std::exception& error) {
    log::warning(std::string("import: open dialog failed: ") + error.what());
    return failure(OPEN_DIALOG_FAILED);
  }
  if (!chosen || chosen->empty() || chosen->front().empty()) return cancelled_answer("已取消导入");
  try {
    Backup backup;
    read_backup(chosen->front(), backup);
    std::lock_guard<std::mutex> lock(replacing_);
    replace_everything(backup.content, backup.extracted_texts);
  } catch (const ValidationError& error) {
    return failure(error, IMPORT_FAILED);
  } catch (const IoError& error) {
    return failure(error, IMPORT_FAILED);
  } catch (const std::exception& error) {
    log::error(std::string("import failed: ") + error.what());
    return failure(IMPORT_FAILED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["cancelled"] = false;
  answer["message"] = "备份已导入，重新打开客户端后生效";
  answer["projects"] = envelope_->public_projects();
  return answer;
}

Json DataTransferService::clear_all_data() {
  try {
    std::lock_guard<std::mutex> lock(replacing_);
    replace_everything(empty_backup());
  } catch (const IoError& error) {
    return failure(error, RESET_FAILED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = "所有本地数据已删除";
  answer["projects"] = Json::array();
  answer["history"] = Json::array();
  answer["favorites"] = Json::array();
  answer["research_sessions"] = empty_research_content();
  answer["ai_project_history"] = Json::array();
  answer["chat_transcripts"] = Json::array();
  return answer;
}

}  // namespace mirandel::api
