#pragma once
// Lossy UTF-8 decoding of whole files.
#include <string>
#include <string_view>

namespace mirandel::content {

// `bytes` with every invalid sequence replaced by U+FFFD, exactly as text::to_valid_utf8 does,
// but working through large inputs a megabyte at a time so that memory stays near the size of
// the input.
std::string lossy_utf8(std::string_view bytes);

// `bytes` without a leading UTF-8 byte-order mark, which marks the encoding and is not text.
std::string_view without_bom(std::string_view bytes);

}  // namespace mirandel::content
