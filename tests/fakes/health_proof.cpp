/*
 * Puts the proof into its own copy of the health object and returns that copy.
 */
#include "fakes/health_proof.h"

#include "core/backend_secret.h"

namespace mirandel::testing {

Json with_health_proof(Json health, const std::string& secret, const std::string& nonce) {
  if (!secret.empty() && !nonce.empty() && health.is_object()) health["proof"] = secret::hmac_sha256_hex(secret, nonce);
  return health;
}

}  // namespace mirandel::testing
