/*
 * Keeps the AI settings in one JSON file and guards the API key on its way in and out. A save
 * merges the submitted fields into the stored settings, checks them, decides whether the key may
 * stay, and only then writes, so a refused field leaves the file as it was. Loading is lenient
 * where saving is strict: missing or unreadable content gives defaults, and numbers out of range
 * are clamped. One mutex covers both, and public_view is the form for display, with the key
 * masked.
 */
#include "backend_service/ai_settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "backend_service/envelope.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/posix_io.h"
#include "core/private_folder.h"
#include "core/text.h"
#include "core/url.h"

namespace mirandel::backend_service {

namespace {

constexpr const char* FILE_NAME = "ai_settings.json";
constexpr size_t MAX_URL_CHARS = 500;
constexpr size_t MAX_MODEL_CHARS = 200;
constexpr size_t MAX_KEY_CHARS = 500;

std::string clean_base_url(const std::string& raw) {
  std::string url = text::trim(raw);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // A pasted full endpoint address works as well as its base.
  const std::string suffix = "/chat/completions";
  if (url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0) {
    url.erase(url.size() - suffix.size());
  }
  if (url.empty()) return url;
  std::string lower = text::to_lower_ascii(url);
  bool http = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
  // Without "://" the find gives npos and the sum wraps to 2. That value is not used, because the
  // scheme test in the condition below fails first.
  size_t host_start = lower.find("://") + 3;
  if (!http || host_start >= url.size() || url.find_first_of(" \t\r\n") != std::string::npos) {
    throw ServiceError(400, "AI 接口地址必须以 http:// 或 https:// 开头，例如 http://127.0.0.1:11434/v1");
  }
  if (text::length(url) > MAX_URL_CHARS) throw ServiceError(400, "AI 接口地址过长");
  // A password in the address would be stored and sent in the clear; the message never repeats it.
  std::optional<url::Parts> parts = url::parse(url);
  if (parts && parts->has_userinfo) throw ServiceError(400, "接口地址不能包含用户名或密码");
  return url;
}

// Scheme, host and port: the party a key is sent to. Empty for an address that does not parse.
std::string endpoint_of(const std::string& base_url) {
  std::optional<url::Parts> parts = url::parse(base_url);
  if (!parts) return "";
  std::string port = parts->port;
  if (port.empty()) port = parts->scheme == "https" ? "443" : "80";
  return parts->scheme + "://" + parts->host + ":" + port;
}

// Accepts a number or a string holding one, as a form field may send. Anything else stays NAN and
// is refused together with infinities and values outside the inclusive range.
double number_in(const Json& value, double lo, double hi, const std::string& message) {
  double number = NAN;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    try {
      number = std::stod(value.get<std::string>());
    } catch (const std::exception&) {
      number = NAN;
    }
  }
  if (!std::isfinite(number) || number < lo || number > hi) throw ServiceError(400, message);
  return number;
}

// Never throws over a bad value: a number of the wrong type keeps its default, and one out of
// range is clamped, so a stored temperature of 5 loads as 2.
AiSettings from_json(const Json& stored) {
  AiSettings settings;
  if (!stored.is_object()) return settings;
  settings.base_url = text_at(stored, "base_url");
  settings.model = text_at(stored, "model");
  settings.api_key = text_at(stored, "api_key");
  if (stored.contains("temperature") && stored["temperature"].is_number()) {
    settings.temperature = std::clamp(stored["temperature"].get<double>(), 0.0, 2.0);
  }
  if (stored.contains("timeout_seconds") && stored["timeout_seconds"].is_number()) {
    settings.timeout_seconds =
        std::clamp(stored["timeout_seconds"].get<double>(), MIN_MODEL_TIMEOUT_SECONDS, MAX_MODEL_TIMEOUT_SECONDS);
  }
  return settings;
}

Json to_json(const AiSettings& settings) {
  Json out = Json::object();
  out["base_url"] = settings.base_url;
  out["model"] = settings.model;
  out["api_key"] = settings.api_key;
  out["temperature"] = settings.temperature;
  out["timeout_seconds"] = settings.timeout_seconds;
  return out;
}

}  // namespace

// Shows at most the last four characters, and those only for keys of 12 characters or more. A
// 16-character key ending in "mnop" becomes "****mnop", while a shorter key gives just "****".
// save compares against this output, so both must use the same form.
std::string mask_api_key(const std::string& key) {
  if (key.empty()) return "";
  size_t length = text::length(key);
  if (length < 12) return "****";
  std::u32string cps = text::decode(key);
  return "****" + text::encode(std::u32string_view(cps).substr(cps.size() - 4));
}

AiSettingsStore::AiSettingsStore(std::filesystem::path data_dir) : path_(std::move(data_dir) / FILE_NAME) {}

AiSettings AiSettingsStore::load() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return {};
  std::optional<Json> stored = read_json_file(path_);
  if (!stored) {
    log::warning("AI settings file is unreadable; defaults are used: " + log::field(path_.string()));
    // The damaged file is left in place here; the next save moves it aside.
    return {};
  }
  return from_json(*stored);
}

// Fields absent from the request keep their stored values. The lock is held from reading to
// writing, so two saves cannot overwrite each other's changes. The file is read directly because
// load would lock the same mutex again.
AiSettings AiSettingsStore::save(const Json& changes, bool* key_cleared) {
  if (key_cleared) *key_cleared = false;
  if (!changes.is_object()) throw ServiceError(400, "AI 配置信息无效");
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Json> stored;
  std::error_code ec;
  bool exists = std::filesystem::exists(path_, ec);
  if (exists) stored = read_json_file(path_);
  AiSettings settings = stored ? from_json(*stored) : AiSettings{};

  // Taken before the new address is applied, for the comparison further down. It is empty when no
  // address was stored, and then an existing key is kept.
  std::string old_endpoint = settings.base_url.empty() ? "" : endpoint_of(settings.base_url);
  if (changes.contains("base_url")) settings.base_url = clean_base_url(text_of(changes["base_url"]));
  if (changes.contains("model")) {
    std::string model = text::trim(text_of(changes["model"]));
    if (text::length(model) > MAX_MODEL_CHARS) throw ServiceError(400, "模型名称过长");
    settings.model = model;
  }
  if (changes.contains("temperature") && !changes["temperature"].is_null()) {
    settings.temperature = number_in(changes["temperature"], 0.0, 2.0, "温度必须是 0 到 2 之间的数字");
  }
  if (changes.contains("timeout_seconds") && !changes["timeout_seconds"].is_null()) {
    settings.timeout_seconds = number_in(changes["timeout_seconds"], MIN_MODEL_TIMEOUT_SECONDS,
                                         MAX_MODEL_TIMEOUT_SECONDS, "超时时间必须是 1 到 600 秒之间的数字");
  }
  // Becomes true only for a key that is neither empty nor the mask of the stored one. An empty
  // api_key leaves the stored key alone; removing it takes clear_api_key, which wins when both are
  // sent.
  bool typed_key = false;
  if (json_truthy(changes.value("clear_api_key", Json(false)))) {
    settings.api_key.clear();
  } else if (changes.contains("api_key")) {
    std::string key = text::trim(text_of(changes["api_key"]));
    // The page shows the masked key and sends it back unchanged when the user did not retype it.
    if (!key.empty() && key != mask_api_key(settings.api_key)) {
      if (text::length(key) > MAX_KEY_CHARS) throw ServiceError(400, "API 密钥过长");
      settings.api_key = key;
      typed_key = true;
    }
  }
  // A key belongs to the endpoint it was typed for: a new scheme, host or port without a newly
  // typed key would hand it to another party.
  if (!typed_key && !settings.api_key.empty() && !old_endpoint.empty() &&
      endpoint_of(settings.base_url) != old_endpoint) {
    settings.api_key.clear();
    if (key_cleared) *key_cleared = true;
  }
  if (exists && !stored) {
    // Keep a damaged file aside rather than losing what the user may still want from it.
    std::filesystem::rename(path_, damaged_path_of(path_), ec);
  }
  write(settings);
  return settings;
}

// Expects the caller to hold the mutex and takes no lock itself.
void AiSettingsStore::write(const AiSettings& settings) const {
  std::error_code folder_error;
  create_private_directories(path_.parent_path(), folder_error);
  if (folder_error) throw IoError(IoError::Operation::Write, path_.parent_path(), folder_error.value());
  // The temporary file is made owner-only before any byte of the key reaches it; the durable
  // write truncates and renames it, which keeps that mode.
  std::filesystem::path temp = temp_path_of(path_);
  int fd = posix::open_file(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw IoError(IoError::Operation::Write, temp, errno);
  // The mode given to open applies only to a newly created file. A temporary file left from an
  // earlier run would keep its old mode without this call.
  if (::fchmod(fd, 0600) != 0) {
    // Saved at once, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    throw IoError(IoError::Operation::Write, temp, error);
  }
  ::close(fd);
  write_file_atomic(path_, dump_pretty(to_json(settings)), temp);
}

// The settings as the page may see them: the key appears only masked, and api_key_set tells
// whether one is stored.
Json AiSettingsStore::public_view(const AiSettings& settings) {
  Json out = Json::object();
  out["base_url"] = settings.base_url;
  out["model"] = settings.model;
  out["api_key"] = mask_api_key(settings.api_key);
  out["api_key_set"] = !settings.api_key.empty();
  out["temperature"] = settings.temperature;
  out["timeout_seconds"] = settings.timeout_seconds;
  out["configured"] = settings.configured();
  out["mode"] = settings.configured() ? "model" : "offline";
  return out;
}

}  // namespace mirandel::backend_service
