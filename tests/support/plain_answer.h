#pragma once
// Answers as plain values for inspection: the projects of an answer travel as a raw piece of
// JSON text, written out verbatim to the page.
#include "core/json.h"

namespace mirandel::testing {

inline Json plain(Json answer) {
  materialise_raw_json(answer);
  return answer;
}

}  // namespace mirandel::testing
