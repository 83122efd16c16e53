/*
 * Answers what the page asks about the program itself: its version and data files, whether a newer
 * release exists, and a report saved to disk. app_info gathers the facts for both get_app_info and
 * export_diagnostics, so the page and the report show the same fields. The version file is read
 * again on each call and nothing is cached between calls. check_update turns the version file's
 * value and the latest release's tag into lists of integers and compares them piece by piece.
 * Failures of the request, the save dialog and the report's writing become answers with a message
 * instead of leaving as exceptions.
 */
#include "api/diagnostics_service.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "api/answers.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::api {

namespace fs = std::filesystem;

namespace {

constexpr const char* APP_TITLE = "Mirandel";
constexpr const char* NO_MAIN_WINDOW = "主窗口尚未准备完成";
constexpr const char* NO_UPDATE_CHANNEL = "当前为本地构建版本，暂无在线更新渠道";
constexpr const char* UPDATE_UNREACHABLE = "暂时无法连接更新服务器，请稍后再试";
constexpr const char* NO_LATEST_VERSION = "未能读取最新版本信息";
constexpr const char* UP_TO_DATE = "当前已是最新版本";
constexpr const char* REPORT_NOTE = "本报告仅包含软件状态信息，不包含任何笔记、论文、搜索历史或收藏内容。";
constexpr const char* REPORT_NAME = "诊断信息.json";
constexpr const char* REPORT_FILTER = "JSON 报告 (*.json)";
constexpr const char* EXPORT_FAILED = "导出失败";
constexpr const char* DIALOG_FAILED = "无法打开保存窗口，请稍后重试";

// Lines as a text file is read line by line: "\r\n", "\r" and "\n" each end one.
std::vector<std::string_view> text_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\n' && content[i] != '\r') continue;
    lines.push_back(content.substr(start, i - start));
    // Steps over the "\n" of a "\r\n" pair, which would otherwise add an empty line after each
    // real one.
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A last line without a line end still counts, while content that ends in a line end gives no
  // extra empty line.
  if (start < content.size()) lines.push_back(content.substr(start));
  return lines;
}

// A version piece as an integer: an optional sign and decimal digits, kept as text so that no
// length of digits overflows. Nothing when the piece is no integer.
struct Integer {
  // Stays false for zero, so that "-0" and "0" compare equal.
  bool negative = false;
  std::string digits;  // without leading zeros; empty for zero
};

// "+007" gives the digits "7" and "-0" gives empty digits without a sign; "", "+" and "1a" give
// nothing.
std::optional<Integer> parse_integer(std::string_view piece) {
  Integer value;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    value.negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  size_t first = piece.find_first_not_of('0');
  value.digits = first == std::string_view::npos ? std::string() : std::string(piece.substr(first));
  if (value.digits.empty()) value.negative = false;
  return value;
}

// Relies on digits having no leading zeros: the longer text is then the larger number, and texts
// of equal length order as their numbers do. "10" against "9" is decided by 2 digits against 1,
// where a plain text comparison would put "9" last. For two negative numbers the result is turned
// round.
int compare(const Integer& a, const Integer& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int magnitude = 0;
  if (a.digits.size() != b.digits.size()) {
    magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
  } else {
    int order = a.digits.compare(b.digits);
    magnitude = order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  return a.negative ? -magnitude : magnitude;
}

// "1.10" gives the pieces 1 and 10. One bad piece refuses the whole version, and an empty piece is
// bad, so "", "1." and "1..2" all give nothing.
std::optional<std::vector<Integer>> parse_version(const std::string& version) {
  std::vector<Integer> pieces;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    // Without a further dot the length is npos minus start, which substr cuts down to the rest of
    // the text.
    std::optional<Integer> piece = parse_integer(std::string_view(version).substr(start, dot - start));
    if (!piece) return std::nullopt;
    pieces.push_back(std::move(*piece));
    if (dot == std::string::npos) return pieces;
    start = dot + 1;
  }
}

bool is_slash_or_space(char32_t cp) { return cp == U'/' || text::is_space(cp); }

// The repository setting without the white space and slashes people leave around it.
std::string repository_name(const std::string& setting) {
  // Decoded first so that the tests at both ends see whole code points instead of single UTF-8
  // bytes.
  std::u32string cps = text::decode(setting);
  size_t begin = 0;
  size_t end = cps.size();
  while (begin < end && is_slash_or_space(cps[begin])) ++begin;
  while (end > begin && is_slash_or_space(cps[end - 1])) --end;
  return text::encode(std::u32string_view(cps).substr(begin, end - begin));
}

// White space goes first, since a slash followed by a space would not be the last character. The
// callers add their own "/" after the result.
std::string without_trailing_slashes(std::string address) {
  address = text::trim(address);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

Json with_data(Json data) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["data"] = std::move(data);
  return answer;
}

// Uses the error_code form because a missing data file is an ordinary case here and must not end
// app_info with an exception.
uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

bool has_json_extension(const fs::path& path) { return text::to_lower_ascii(path.extension().string()) == ".json"; }

}  // namespace

std::string read_version_file(const fs::path& path) {
  std::optional<std::string> content = read_file(path);
  if (!content || !text::is_valid_utf8(*content)) return FALLBACK_VERSION;
  for (std::string_view line : text_lines(*content)) {
    std::string trimmed = text::trim(line);
    // Compares only the first 7 bytes, so "Version: 1.2" and "VERSION 1.2" both pass; the first
    // gives "1.2", the second has no colon and gives the whole line.
    if (text::to_lower_ascii(trimmed.substr(0, 7)) != "version") continue;
    size_t colon = line.find(':');
    std::string value = text::trim(colon == std::string_view::npos ? line : line.substr(colon + 1));
    // A line such as "version:" with nothing behind it does not end the search; a later line may
    // still name the version.
    if (!value.empty()) return value;
  }
  return FALLBACK_VERSION;
}

bool is_newer_version(const std::string& latest, const std::string& current) {
  std::optional<std::vector<Integer>> a = parse_version(latest);
  std::optional<std::vector<Integer>> b = parse_version(current);
  // A version like "1.2-beta" has the piece "2-beta", which is no integer, so no order can be told
  // and a plain difference counts as newer.
  if (!a || !b) return latest != current;
  for (size_t i = 0; i < a->size() && i < b->size(); ++i) {
    int order = compare((*a)[i], (*b)[i]);
    // The first differing piece decides: 1.10 against 1.9 ends at 10 over 9, whatever follows.
    if (order != 0) return order > 0;
  }
  return a->size() > b->size();
}

const char* platform_name() {
#if defined(__APPLE__)
  return "macOS";
#elif defined(__linux__)
  return "Linux";
#else
  return "Windows";
#endif
}

DiagnosticsService::DiagnosticsService(std::shared_ptr<WindowSlot> main_window, std::shared_ptr<http::HttpClient> http,
                                       Options options)
    : main_window_(std::move(main_window)), http_(std::move(http)), options_(std::move(options)) {}

Json DiagnosticsService::app_info() const {
  Json files = Json::array();
  for (const DataFile& file : options_.data_files) {
    Json entry = Json::object();
    entry["label"] = file.label;
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
    entry["path"] = text::to_valid_utf8(file.path.string());
    entry["size"] = size_or_zero(file.path);
    files.push_back(std::move(entry));
  }
  Json info = Json::object();
  info["app_name"] = APP_TITLE;
  info["version"] = read_version_file(options_.version_file);
  info["platform"] = platform_name();
  info["runtime_version"] = options_.runtime_version;
  info["data_files"] = std::move(files);
  return info;
}

Json DiagnosticsService::get_app_info() { return with_data(app_info()); }

Json DiagnosticsService::check_update() {
  const std::string current = read_version_file(options_.version_file);
  const std::string repo = repository_name(options_.update_repo);
  Json data = Json::object();
  data["current"] = current;
  // Stays null in the answers that return before a release tag has been read.
  data["available"] = nullptr;
  // No repository means no request at all: the answer is made before the network is touched.
  if (repo.empty()) {
    data["message"] = NO_UPDATE_CHANNEL;
    return with_data(std::move(data));
  }

  Json release;
  try {
    http::Request request;
    request.url = without_trailing_slashes(options_.github_api_url) + "/repos/" + repo + "/releases/latest";
    request.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", APP_TITLE}};
    request.timeout_seconds = UPDATE_CHECK_SECONDS;
    request.total_seconds = UPDATE_CHECK_SECONDS;
    // Parsing stays inside the try, so a body that is not JSON ends with the same message as a
    // failed connection.
    release = http::parse_json_body(http_->send(request).body);
  } catch (const std::exception& error) {
    log::warning("update check failed: " + log::field(error.what()));
    data["message"] = UPDATE_UNREACHABLE;
    return with_data(std::move(data));
  }

  // An answer that is no object or has no tag_name leaves this empty, which leads to the message
  // about unreadable version information below.
  std::string latest = release.is_object() && release.contains("tag_name") ? json_text(release["tag_name"]) : "";
  // Takes off each leading "v": "v1.2.0" becomes "1.2.0", and a tag of nothing but "v" becomes
  // empty.
  size_t first_kept = latest.find_first_not_of('v');
  latest.erase(0, first_kept == std::string::npos ? latest.size() : first_kept);
  if (latest.empty()) {
    data["message"] = NO_LATEST_VERSION;
    return with_data(std::move(data));
  }
  // Set before the comparison, so the page learns the latest version even when it is not newer;
  // only release_url depends on the outcome.
  data["available"] = latest;
  if (!is_newer_version(latest, current)) {
    data["message"] = UP_TO_DATE;
    return with_data(std::move(data));
  }
  data["message"] = "发现新版本 " + latest + "，可前往 " + repo + " 的 Releases 页面下载";
  data["release_url"] = without_trailing_slashes(options_.github_url) + "/" + repo + "/releases";
  return with_data(std::move(data));
}

Json DiagnosticsService::export_diagnostics() {
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure(NO_MAIN_WINDOW);
  std::optional<std::string> chosen;
  try {
    chosen = window->save_file_dialog("导出诊断信息", REPORT_NAME, {FileFilter{REPORT_FILTER, {"*.json"}}});
  } catch (const std::exception& error) {
    log::warning(std::string("diagnostics: save dialog failed: ") + error.what());
    return failure(DIALOG_FAILED);
  }
  // Closing the dialog without a choice is no failure: ok stays true and `cancelled` tells it
  // apart from a saved report.
  if (!chosen || chosen->empty()) {
    Json answer = Json::object();
    answer["ok"] = true;
    answer["cancelled"] = true;
    answer["message"] = "已取消导出";
    return answer;
  }

  fs::path path = *chosen;
  // "report.txt" becomes "report.json" and "report" gains the extension, while "report.JSON" is
  // kept as chosen.
  if (!has_json_extension(path)) path.replace_extension(".json");
  try {
    Json info = app_info();
    Json report = Json::object();
    report["app"] = APP_TITLE;
    report["version"] = info["version"];
    report["platform"] = info["platform"];
    report["runtime_version"] = info["runtime_version"];
    report["exported_at"] = now_iso();
    report["data_files"] = info["data_files"];
    // Calling an empty std::function throws, so a missing crash log is written as an empty text
    // instead.
    report["recent_log"] = options_.recent_log ? options_.recent_log() : std::string();
    report["note"] = REPORT_NOTE;
    // The temporary file shares the target's folder, because a file can be renamed over another
    // only within one file system.
    fs::path temp = path;
    temp.replace_extension(".tmp");
    write_file_atomic(path, dump_pretty(report), temp);
  } catch (const IoError& error) {
    // Caught ahead of std::exception so that a file error is answered with its own detail rather
    // than the general sentence.
    return failure(error, EXPORT_FAILED);
  } catch (const std::exception& error) {
    log::warning(std::string("diagnostics: export failed: ") + error.what());
    return failure(DIALOG_FAILED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["cancelled"] = false;
  answer["message"] = "诊断信息已导出到 " + text::to_valid_utf8(path.filename().string());
  answer["path"] = text::to_valid_utf8(path.string());
  return answer;
}

}  // namespace mirandel::api
