#pragma once
// How every fake of the AI service proves that it shares the data folder's secret, as the real
// service does: the answer to "/health?nonce=N" carries `proof`, the hex HMAC-SHA256 of N keyed
// by the secret.
#include <string>

#include "core/json.h"

namespace mirandel::testing {

// `health` with the proof for `nonce` added; unchanged when the secret or the nonce is empty
// (a fake that cannot prove anything) or `health` is not an object.
Json with_health_proof(Json health, const std::string& secret, const std::string& nonce);

}  // namespace mirandel::testing
