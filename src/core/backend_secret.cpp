#include "core/backend_secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/posix_io.h"
#include "core/private_folder.h"
#include "core/text.h"

namespace mirandel::secret {

namespace {

constexpr size_t SECRET_BYTES = SECRET_CHARS / 2;

std::string to_hex(const unsigned char* bytes, size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(DIGITS[bytes[i] >> 4]);
    hex.push_back(DIGITS[bytes[i] & 0x0f]);
  }
  return hex;
}

// The file's secret, or nothing when it is missing or holds something else. A trailing line
// break, as an editor leaves it, is forgiven.
std::optional<std::string> read_secret(const std::filesystem::path& path) {
  int fd = posix::open_file(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw IoError(IoError::Operation::Read, path, errno);
  }
  std::string content;
  bool read = posix::read_all(fd, content);
  int error = errno;
  ::close(fd);
  if (!read) throw IoError(IoError::Operation::Read, path, error);
  std::string value = text::trim(content);
  if (!is_valid_secret(value)) return std::nullopt;
  return value;
}

// Writes a fresh secret under a name of its own, then gives it the real name: link(2) fails
// when the name exists, so a secret another process placed first is never replaced; rename(2)
// takes the place of an invalid file only.
void place_new_secret(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::string value = random_hex(SECRET_BYTES);
  std::filesystem::path temp = folder / (std::string(FILE_NAME) + "." + random_hex(8) + ".tmp");
  int fd = posix::open_file(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) throw IoError(IoError::Operation::Write, temp, errno);
  std::error_code ignored;
  if (!posix::write_all(fd, value.data(), value.size()) || !posix::sync_and_close(fd)) {
    int error = errno;
    std::filesystem::remove(temp, ignored);
    throw IoError(IoError::Operation::Write, temp, error);
  }
  int error = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  // An invalid file in the way is the one case where the new secret takes the name over.
  if (error == EEXIST && !read_secret(path)) error = ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  std::filesystem::remove(temp, ignored);
  if (error != 0 && error != EEXIST) throw IoError(IoError::Operation::Replace, path, error);
}

}  // namespace

bool is_lower_hex(std::string_view value, size_t length) {
  if (value.size() != length) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_valid_secret(std::string_view value) { return is_lower_hex(value, SECRET_CHARS); }

std::string load_or_create(const std::filesystem::path& folder) {
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) throw IoError(IoError::Operation::Write, folder, ec.value());
  std::filesystem::path path = folder / FILE_NAME;
  // A second round covers the rare case of another process replacing an invalid file at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (std::optional<std::string> existing = read_secret(path)) return *existing;
    place_new_secret(folder, path);
  }
  if (std::optional<std::string> existing = read_secret(path)) return *existing;
  throw IoError(IoError::Operation::Read, path, EINVAL);
}

std::string from_environment_or(const std::filesystem::path& folder) {
  const char* given = std::getenv(ENVIRONMENT_VARIABLE);
  if (given && is_valid_secret(given)) return given;
  return load_or_create(folder);
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    throw Error("the system's random generator failed");
  }
  return to_hex(buffer.data(), buffer.size());
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length)) {
    throw Error("HMAC-SHA256 failed");
  }
  return to_hex(digest, length);
}

bool matches(std::string_view secret, std::string_view given) {
  return is_valid_secret(secret) && given.size() == secret.size() &&
         CRYPTO_memcmp(secret.data(), given.data(), secret.size()) == 0;
}

bool proof_matches(std::string_view secret, std::string_view nonce, std::string_view proof) {
  if (!is_valid_secret(secret) || !is_lower_hex(nonce, NONCE_CHARS) || !is_lower_hex(proof, SECRET_CHARS)) {
    return false;
  }
  std::string expected = hmac_sha256_hex(secret, nonce);
  return CRYPTO_memcmp(expected.data(), proof.data(), expected.size()) == 0;
}

}  // namespace mirandel::secret
