// The secret the program and its AI service share: how it is made, kept and proven.
#include "core/backend_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace mirandel::secret {
namespace {

using mirandel::testing::read_text;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;
using mirandel::testing::write_text;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(BackendSecret, HmacMatchesTheStandardTestVectors) {
  // RFC 4231, test cases 1 and 2.
  EXPECT_EQ(hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(BackendSecret, ProofMatchesOnlyTheSecretsOwnHmacOfTheNonce) {
  std::string secret(64, '7');
  std::string nonce(32, 'a');
  std::string proof = hmac_sha256_hex(secret, nonce);
  EXPECT_TRUE(proof_matches(secret, nonce, proof));
  std::string flipped = proof;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string secret, nonce, proof;
  };
  std::vector<Case> refused = {
      {"one character changed", secret, nonce, flipped},
      {"another nonce", secret, std::string(32, 'b'), proof},
      {"proof in capitals", secret, nonce,
       [&] {
         std::string upper = proof;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }()},
      {"empty proof", secret, nonce, ""},
      {"short nonce", secret, "abc", hmac_sha256_hex(secret, "abc")},
      {"invalid secret", "short", nonce, hmac_sha256_hex("short", nonce)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(proof_matches(c.secret, c.nonce, c.proof));
  }
}

TEST(BackendSecret, IsCreatedOnceOwnerOnlyAndKeptAfterwards) {
  TempDir dir;
  std::filesystem::path folder = dir / "data";
  std::string first = load_or_create(folder);
  EXPECT_TRUE(is_valid_secret(first));
  EXPECT_EQ(mode_of(folder / FILE_NAME), 0600u);
  EXPECT_EQ(read_text(folder / FILE_NAME), first);
  EXPECT_EQ(load_or_create(folder), first);
  EXPECT_NE(random_hex(32), random_hex(32));
  // Only the secret is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(BackendSecret, AValidFileIsUsedAndAnInvalidOneReplaced) {
  std::string valid(64, 'c');
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  };
  std::vector<Case> cases = {
      {"valid", valid, true},
      {"valid with a line break", valid + "\n", true},
      {"capitals", std::string(64, 'C'), false},
      {"too short", std::string(63, 'c'), false},
      {"not hex", std::string(64, 'g'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / FILE_NAME, c.content);
    std::string loaded = load_or_create(dir.path());
    EXPECT_TRUE(is_valid_secret(loaded));
    EXPECT_EQ(loaded == valid, c.kept);
    EXPECT_EQ(load_or_create(dir.path()), loaded);
  }
}

TEST(BackendSecret, ProcessesStartingTogetherAgreeOnOneSecret) {
  TempDir dir;
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = load_or_create(dir.path()); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(read_text(dir / FILE_NAME), seen[0]);
}

TEST(BackendSecret, AValidSecretInTheEnvironmentWins) {
  TempDir dir;
  std::string stored = load_or_create(dir.path());
  std::string given(64, 'e');
  {
    ScopedEnv env(ENVIRONMENT_VARIABLE, given);
    EXPECT_EQ(from_environment_or(dir.path()), given);
  }
  ScopedEnv env(ENVIRONMENT_VARIABLE, "not a secret");
  EXPECT_EQ(from_environment_or(dir.path()), stored);
}

}  // namespace
}  // namespace mirandel::secret
