#pragma once
// The user's sentence for an error, composed where an answer leaves the API: the core reports
// what failed, the API words it.
#include <exception>
#include <string>

namespace mirandel::api {

// What the person reads when an error no sentence was written for ends a call; the detail
// belongs in the log.
inline constexpr const char* UNEXPECTED_ERROR_MESSAGE = "操作失败，请重试；详情已记录在日志中";

// For an IoError that carries what failed, the sentence for its operation with the path and
// the system's reason ("无法写入文件：/x/y.tmp（No space left on device）"); for the kinds that
// carry the person's sentence (ValidationError, an IoError raised with a finished message,
// BackendClientError, PaperSearchError, KorvaneError), their what(); for any other error,
// UNEXPECTED_ERROR_MESSAGE, and the caller logs the error's type and detail.
std::string user_message(const std::exception& error);

}  // namespace mirandel::api
