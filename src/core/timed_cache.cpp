#include "core/timed_cache.h"

#include <algorithm>

namespace mirandel {

void trim_timed_cache(TimedCache& cache, double now, double ttl_seconds, size_t max_entries) {
  std::erase_if(cache, [&](const auto& entry) { return now - entry.second.first >= ttl_seconds; });
  while (cache.size() > max_entries) {
    // The oldest entry; the first stored wins among equal times.
    auto oldest = std::min_element(cache.begin(), cache.end(),
                                   [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    cache.erase(oldest);
  }
}

}  // namespace mirandel
