#pragma once
// The user's sentence for an error, composed where an answer leaves the API: the core reports
// what failed, the API words it.
#include <exception>
#include <string>

namespace mirandel::api {

// For an IoError that carries what failed, the sentence for its operation with the path and
// the system's reason ("无法写入文件：/x/y.tmp（No space left on device）"); for any other
// error, including an IoError raised with a finished message, its what().
std::string user_message(const std::exception& error);

}  // namespace mirandel::api
