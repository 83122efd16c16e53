#pragma once
// Text recognition of images with Tesseract, Chinese (simplified) and English together.
#include <optional>
#include <string>
#include <string_view>

namespace mirandel::backend_service {

// Standard Base64 (padding optional, white space ignored); nothing when not Base64.
std::optional<std::string> decode_base64(std::string_view text);

// The text printed in the image (PNG, JPEG, GIF, BMP, TIFF or WebP bytes), lines kept, the
// blanks Tesseract puts between Chinese characters removed. ServiceError (400) for bytes
// that are no image, (500) when the recognition data is missing.
std::string recognize_image_text(const std::string& image_bytes);

}  // namespace mirandel::backend_service
