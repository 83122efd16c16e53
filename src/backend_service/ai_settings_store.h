#pragma once
// The service's AI settings: which OpenAI-compatible endpoint and model to use, with which
// key, temperature and time limit. Kept in `ai_settings.json` in the data folder, readable by
// the owner only; the key leaves the service only masked.
#include <filesystem>
#include <mutex>
#include <string>

#include "core/json.h"

namespace mirandel::backend_service {

inline constexpr double DEFAULT_TEMPERATURE = 0.3;
inline constexpr double DEFAULT_MODEL_TIMEOUT_SECONDS = 50.0;
inline constexpr double MIN_MODEL_TIMEOUT_SECONDS = 1.0;
inline constexpr double MAX_MODEL_TIMEOUT_SECONDS = 600.0;

struct AiSettings {
  std::string base_url;  // e.g. http://127.0.0.1:11434/v1 (without "/chat/completions")
  std::string model;
  std::string api_key;
  double temperature = DEFAULT_TEMPERATURE;
  double timeout_seconds = DEFAULT_MODEL_TIMEOUT_SECONDS;

  // A model is used only when both an address and a model name are set.
  bool configured() const { return !base_url.empty() && !model.empty(); }
};

// The form shown to the page: "****wxyz" (the last four characters) for keys of 12 characters
// or more, "****" for shorter ones, "" for none.
std::string mask_api_key(const std::string& key);

class AiSettingsStore {
 public:
  explicit AiSettingsStore(std::filesystem::path data_dir);

  const std::filesystem::path& path() const { return path_; }

  // The stored settings; defaults when the file is missing or damaged.
  AiSettings load() const;
  // Merges the page's object into the stored settings and writes them: `base_url`, `model`,
  // `temperature`, `timeout_seconds` replace the stored values when present; `api_key`
  // replaces the stored key unless it is empty or the masked form of the stored key, and
  // `clear_api_key` true removes it. ServiceError (400) for invalid values; IoError when the
  // file cannot be written. An address with a user or password is refused. When the scheme, host
  // or port of the address changes and no new key was typed, the stored key is removed and
  // `*key_cleared` (when given) is set. Returns the stored result.
  AiSettings save(const Json& changes, bool* key_cleared = nullptr);

  // What GET answers: every field, the key masked.
  static Json public_view(const AiSettings& settings);

 private:
  void write(const AiSettings& settings) const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

}  // namespace mirandel::backend_service
