#pragma once
// Error kinds that carry the message shown to the user. API methods catch the kinds they
// expect and turn them into an answer with ok false.
#include <stdexcept>
#include <string>

namespace mirandel {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Bad input or a missing record.
class ValidationError : public Error {
 public:
  using Error::Error;
};

// A file-system failure (reading, writing, renaming).
class IoError : public Error {
 public:
  using Error::Error;
};

}  // namespace mirandel
