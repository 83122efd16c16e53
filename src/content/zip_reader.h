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

// What reading one package may cost. The defaults sit far above any real course file (the
// XML of a 1000-page thesis is about 20 MB and 2 million nodes) and keep the worst case near
// half a gigabyte: one member's bytes plus its DOM.
struct ZipLimits {
  // Most bytes decompressed from one member.
  size_t member_bytes = 64'000'000;
  // Most bytes decompressed from all members together over the archive's life.
  size_t total_bytes = 256'000'000;
  // Most DOM nodes one XML member may need (about 64 bytes each, so about 256 MB); see
  // parse_xml.
  size_t xml_nodes = 4'000'000;
};

class ZipArchive {
 public:
  // Both throw DamagedDocument when the data is not a readable ZIP archive.
  static std::unique_ptr<ZipArchive> open(const std::filesystem::path& path, ZipLimits limits = {});
  static std::unique_ptr<ZipArchive> from_bytes(std::string bytes, ZipLimits limits = {});
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const ZipLimits& limits() const { return limits_; }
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
