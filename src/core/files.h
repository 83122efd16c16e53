#pragma once
// File helpers shared by every store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirandel {

namespace fs = std::filesystem;

// Writes `data` to `temp_path` (beside the target), flushes it to disk and renames it over
// `target`, so readers see either the old or the new file. Creates missing parent folders.
// Throws IoError on failure; the previous target stays in place.
void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& temp_path);
// Same, with "<target>.tmp" as the temporary file.
void write_file_atomic(const fs::path& target, std::string_view data);

// The whole file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

}  // namespace mirandel
