#pragma once
// The secret the desktop program and its local AI service share, so each knows the other is
// run by the same user: a file of 64 lowercase hexadecimal characters in the data folder,
// readable by its owner only. The service asks for it on every request; the program makes the
// service prove it holds it before sending anything.
#include <filesystem>
#include <string>
#include <string_view>

namespace mirandel::secret {

inline constexpr const char* FILE_NAME = "backend.secret";
// How the launcher hands the secret to the service it starts (never on the command line).
inline constexpr const char* ENVIRONMENT_VARIABLE = "MIRANDEL_BACKEND_SECRET";
inline constexpr size_t SECRET_CHARS = 64;
inline constexpr size_t NONCE_CHARS = 32;

bool is_lower_hex(std::string_view value, size_t length);
bool is_valid_secret(std::string_view value);

// The secret stored in `folder`, created there first when the file is missing or does not hold
// a valid one. Creation never replaces a valid secret another process wrote meanwhile. Throws
// IoError when the folder or file cannot be written or read.
std::string load_or_create(const std::filesystem::path& folder);

// The secret given in the environment when it is valid, else the one in `folder`.
std::string from_environment_or(const std::filesystem::path& folder);

// `bytes` random bytes from the system's generator, as lowercase hex.
std::string random_hex(size_t bytes);

// Lowercase hex HMAC-SHA256 of `message` keyed with `key` (its characters as bytes).
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// True when `given` is the secret, compared in constant time.
bool matches(std::string_view secret, std::string_view given);

// True when `proof` is the HMAC of `nonce` under `secret`; compared in constant time.
bool proof_matches(std::string_view secret, std::string_view nonce, std::string_view proof);

}  // namespace mirandel::secret
