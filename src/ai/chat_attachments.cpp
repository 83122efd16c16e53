/*
 * Keeps attached texts in a map under fresh ids; add cuts a text before storing it, and find hands
 * out a copy, so no caller refers into the map once the lock is released.
 */
#include "ai/chat_attachments.h"

#include "core/ids.h"
#include "core/text.h"

namespace mirandel::ai {

std::string ChatAttachments::add(const std::string& name, const std::string& value) {
  std::string id = new_id();
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[id] = {name, text::cut(value, ATTACHMENT_TEXT_CHARS)};
  return id;
}

std::optional<std::pair<std::string, std::string>> ChatAttachments::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace mirandel::ai
