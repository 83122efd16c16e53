#pragma once
// Texts the user attached to this session's chats: read from the chosen files, kept in memory
// only, never written to disk.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace mirandel::ai {

inline constexpr size_t CHAT_MAX_ATTACHMENTS = 5;
inline constexpr size_t ATTACHMENT_TEXT_CHARS = 20000;

// Empty at start; safe to share between threads.
class ChatAttachments {
 public:
  // Registers the text (cut to its first 20 000 characters) and answers its new id.
  std::string add(const std::string& name, const std::string& text);
  // Name and text, or nothing for an unknown id.
  std::optional<std::pair<std::string, std::string>> find(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> entries_;
};

}  // namespace mirandel::ai
