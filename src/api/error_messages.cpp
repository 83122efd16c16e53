/*
 * Chooses the sentence a person reads for a caught error. user_message takes the most specific
 * source first: the structured details of an IoError, then the what() of a kind raised with a
 * finished sentence, then one general message that shows nothing of the error's own text.
 */
#include "api/error_messages.h"

#include <cstring>

#include "ai/backend_client.h"
#include "core/errors.h"
#include "search/korvane_errors.h"
#include "search/paper_record.h"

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
  // Reached only by a value outside the listed operations.
  return "无法访问文件：";
}

// The kinds raised with a sentence written for the person.
bool carries_sentence(const std::exception& error) {
  return dynamic_cast<const ValidationError*>(&error) || dynamic_cast<const IoError*>(&error) ||
         dynamic_cast<const ai::BackendClientError*>(&error) || dynamic_cast<const search::PaperSearchError*>(&error) ||
         dynamic_cast<const search::KorvaneError*>(&error);
}

}  // namespace

std::string user_message(const std::exception& error) {
  const auto* io = dynamic_cast<const IoError*>(&error);
  // An IoError raised with a finished message has no details; it falls through to carries_sentence
  // and is answered with its what().
  if (const IoError::Details* details = io ? io->details() : nullptr) {
    return sentence_start(details->operation) + details->path.string() + "（" + std::strerror(details->error_number) +
           "）";
  }
  return carries_sentence(error) ? error.what() : UNEXPECTED_ERROR_MESSAGE;
}

}  // namespace mirandel::api
