#pragma once
// A small cache whose entries age: key -> (creation time in monotonic seconds, value), kept in
// insertion order so that among equal times the entry stored first is evicted first.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace mirandel {

using TimedCache = std::vector<std::pair<std::string, std::pair<double, Json>>>;

// Drops entries at least `ttl_seconds` old at `now`, then the oldest beyond `max_entries`.
// Callers hold the cache's lock and call it right after storing a new entry.
void trim_timed_cache(TimedCache& cache, double now, double ttl_seconds, size_t max_entries);

}  // namespace mirandel
