#include "api/error_messages.h"

#include <cstring>

#include "core/errors.h"

namespace mirandel::api {

namespace {

const char* sentence_start(IoError::Operation operation) {
  switch (operation) {
    case IoError::Operation::Read:
      return "无法读取文件：";
    case IoError::Operation::Write:
      return "无法写入文件：";
    case IoError::Operation::Replace:
      return "无法保存文件：";
  }
  return "无法访问文件：";
}

}  // namespace

std::string user_message(const std::exception& error) {
  const auto* io = dynamic_cast<const IoError*>(&error);
  const IoError::Details* details = io ? io->details() : nullptr;
  if (!details) return error.what();
  return sentence_start(details->operation) + details->path.string() + "（" + std::strerror(details->error_number) +
         "）";
}

}  // namespace mirandel::api
