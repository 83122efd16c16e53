/*
 * Wraps a libzip handle so that members come out as strings under byte caps, with failures
 * reported as DamagedDocument. open and from_bytes create the handle and pass it to a ZipArchive,
 * which owns it from then on. read and read_optional share locate and read_index and differ in how
 * they treat a missing name. total_read_ lasts as long as the object, so reading one member twice
 * is charged twice.
 */
#include "content/zip_reader.h"

#include "content/damaged_document.h"

namespace mirandel::content {

namespace {

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The message belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

ZipArchive::ZipArchive(zip_t* archive, std::unique_ptr<std::string> bytes, ZipLimits limits)
    : archive_(archive), bytes_(std::move(bytes)), limits_(limits) {}

// Closes the handle without writing anything. The destructor body runs before members are
// destroyed, so bytes_ is still there while libzip lets go of its source.
ZipArchive::~ZipArchive() { zip_discard(archive_); }

std::unique_ptr<ZipArchive> ZipArchive::open(const std::filesystem::path& path, ZipLimits limits) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) throw DamagedDocument("not a readable ZIP archive: " + zip_error_text(code));
  return std::unique_ptr<ZipArchive>(new ZipArchive(archive, nullptr, limits));
}

std::unique_ptr<ZipArchive> ZipArchive::from_bytes(std::string bytes, ZipLimits limits) {
  // On the heap because libzip keeps the address: moving the unique_ptr leaves the characters in
  // place, whereas moving a short std::string would relocate them.
  auto owned = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays owned by the string.
  zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    std::string detail = zip_error_strerror(&error);
    zip_error_fini(&error);
    // The archive takes over the source only when opening succeeds, so after a failure it must be
    // freed here.
    if (source != nullptr) zip_source_free(source);
    throw DamagedDocument("not a readable ZIP archive: " + detail);
  }
  zip_error_fini(&error);
  return std::unique_ptr<ZipArchive>(new ZipArchive(archive, std::move(owned), limits));
}

zip_int64_t ZipArchive::locate(std::string_view name) const {
  std::string key(name);
  // The exact name goes first, so that of two members differing only in case the one asked for is
  // found.
  zip_int64_t index = zip_name_locate(archive_, key.c_str(), 0);
  // Package part names compare without regard to case.
  if (index < 0) index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE);
  return index;
}

bool ZipArchive::contains(std::string_view name) const { return locate(name) >= 0; }

std::string ZipArchive::read(std::string_view name) {
  zip_int64_t index = locate(name);
  if (index < 0) throw DamagedDocument("missing archive member " + std::string(name));
  return read_index(index, name);
}

std::optional<std::string> ZipArchive::read_optional(std::string_view name) {
  zip_int64_t index = locate(name);
  if (index < 0) return std::nullopt;
  return read_index(index, name);
}

std::string ZipArchive::read_index(zip_int64_t index, std::string_view name) {
  const std::string label(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  bool size_known =
      zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
  // Refuses by the declared size before anything is decompressed, which also bounds the reserve
  // below by the member cap.
  if (size_known && stat.size > limits_.member_bytes) {
    throw DamagedDocument("archive member too large: " + label);
  }
  // The deleter closes the member on every exit, including the throws in the loop.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0));
  if (!file) throw DamagedDocument("cannot open archive member " + label + ": " + zip_strerror(archive_));

  std::string out;
  if (size_known) out.reserve(static_cast<size_t>(stat.size));
  char buffer[1 << 16];
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) throw DamagedDocument("cannot read archive member " + label + ": " + zip_file_strerror(file.get()));
    if (n == 0) break;
    size_t count = static_cast<size_t>(n);
    // The declared size may lie, so the caps are checked against what really comes out.
    if (out.size() + count > limits_.member_bytes) throw DamagedDocument("archive member too large: " + label);
    // Reaching a cap exactly is allowed: with the defaults, four members of 64,000,000 bytes add
    // up to 256,000,000 and pass, and one more byte throws.
    if (total_read_ + count > limits_.total_bytes) throw DamagedDocument("archive expands too far");
    // Charged chunk by chunk, so bytes from a read that fails later still count.
    total_read_ += count;
    out.append(buffer, count);
  }
  return out;
}

}  // namespace mirandel::content
