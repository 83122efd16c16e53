#pragma once
// Read-only access to the members of a ZIP archive (DOCX, PPTX and ODT packages), with caps
// on what is decompressed so that a ZIP bomb ends as a damaged file instead of eating memory.
#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirandel::content {

struct ZipLimits {
  // Most bytes decompressed from one member.
  size_t member_bytes = 200'000'000;
  // Most bytes decompressed from all members together over the archive's life.
  size_t total_bytes = 1'000'000'000;
};

class ZipArchive {
 public:
  // Both throw DamagedDocument when the data is not a readable ZIP archive.
  static std::unique_ptr<ZipArchive> open(const std::filesystem::path& path, ZipLimits limits = {});
  static std::unique_ptr<ZipArchive> from_bytes(std::string bytes, ZipLimits limits = {});
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool contains(std::string_view name) const;
  // The member's bytes. Throws DamagedDocument when it is missing, encrypted, corrupt, or
  // larger than the limits allow.
  std::string read(std::string_view name);
  // Same, but nothing when the member does not exist.
  std::optional<std::string> read_optional(std::string_view name);

 private:
  ZipArchive(zip_t* archive, std::unique_ptr<std::string> bytes, ZipLimits limits);
  zip_int64_t locate(std::string_view name) const;
  std::string read_index(zip_int64_t index, std::string_view name);

  zip_t* archive_;
  std::unique_ptr<std::string> bytes_;  // backing store of an in-memory archive
  ZipLimits limits_;
  size_t total_read_ = 0;
};

}  // namespace mirandel::content
