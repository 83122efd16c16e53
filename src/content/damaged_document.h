#pragma once
// Raised by the format readers when a file cannot be read as the format it claims to be
// (not an archive, a missing or oversized part, malformed XML, an unreadable PDF). The
// parser turns it into the format's own user message; the text here is only for logs.
#include <stdexcept>
#include <string>

namespace mirandel::content {

class DamagedDocument : public std::runtime_error {
 public:
  explicit DamagedDocument(const std::string& detail) : std::runtime_error(detail) {}
};

}  // namespace mirandel::content
