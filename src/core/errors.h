#pragma once
// Error kinds. API methods catch the kinds they expect and turn them into an answer with ok
// false. Validation errors carry the user's message; the core's file errors carry what failed,
// and the API words the user's sentence from it (api/error_messages.h).
#include <cstring>
#include <filesystem>
#include <memory>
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

// A file-system failure (reading, writing, renaming). The core raises it with what failed, and
// what() is then a technical line for the log ("write /x/y.tmp: No space left on device"); a
// caller that words the user's message itself raises it with that message.
class IoError : public Error {
 public:
  enum class Operation {
    Read,     // reading a file's bytes
    Write,    // creating, writing or flushing a (temporary) file
    Replace,  // renaming a written temporary file over its target
  };
  struct Details {
    Operation operation;
    std::filesystem::path path;
    int error_number;  // errno of the failed call
  };

  IoError(Operation operation, const std::filesystem::path& path, int error_number)
      : Error(describe(operation, path, error_number)),
        details_(std::make_shared<const Details>(Details{operation, path, error_number})) {}
  // `user_message` is shown to the user as it stands.
  explicit IoError(const std::string& user_message) : Error(user_message) {}

  // What failed, or null when the error carries a finished user message instead.
  const Details* details() const noexcept { return details_.get(); }

  static const char* operation_name(Operation operation) {
    switch (operation) {
      case Operation::Read:
        return "read";
      case Operation::Write:
        return "write";
      case Operation::Replace:
        return "replace";
    }
    return "access";
  }

 private:
  static std::string describe(Operation operation, const std::filesystem::path& path, int error_number) {
    return std::string(operation_name(operation)) + " " + path.string() + ": " + std::strerror(error_number);
  }

  // Shared so that copying the exception cannot throw.
  std::shared_ptr<const Details> details_;
};

}  // namespace mirandel
