#pragma once
// The one paper-search service the rest of the program calls. It owns the providers,
// chooses which to ask (one chosen source; the primary with one automatic fallback; or all
// of them merged), words the result message and caches successful outcomes for a while.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/worker_pool.h"
#include "search/paper_record.h"

namespace mirandel::search {

struct SearchOutcome {
  Json results = Json::array();  // paper records
  std::string source;            // the key that answered, "hybrid", or "{primary} + {fallback}"
  std::string message;           // shown to the user
};

// Source key -> provider, in the order the mixed mode asks them.
using ProviderMap = std::vector<std::pair<std::string, std::shared_ptr<SearchProvider>>>;

// Provider queries of mixed searches running at once, at most: room for a few searches of five
// providers each; more queries wait for a free thread.
inline constexpr size_t MAX_QUERY_THREADS = 16;

class SearchCoordinator {
 public:
  // `clock` gives monotonic seconds; tests pass their own to age the cache.
  explicit SearchCoordinator(ProviderMap providers = {}, std::string primary = "crossref",
                             std::string fallback = "korvane", double cache_ttl_seconds = 300.0, size_t cache_size = 60,
                             std::function<double()> clock = nullptr);
  // Waits for provider calls that a mixed search left running in the background (the query
  // pool, destroyed first, runs them to their end).
  ~SearchCoordinator() = default;
  SearchCoordinator(const SearchCoordinator&) = delete;
  SearchCoordinator& operator=(const SearchCoordinator&) = delete;

  // `source` is "auto" (also when empty), "hybrid" or a source key. A cache hit hands out
  // the very outcome stored; callers that change records copy them first. Throws
  // ProviderUnavailable for an unknown source, a failed single source or both automatic
  // sources failing; when the primary found nothing, the fallback's own error passes
  // through unchanged. Safe to call from several threads at once.
  std::shared_ptr<const SearchOutcome> search(const std::string& keyword, int limit = DEFAULT_SEARCH_RESULTS,
                                              const std::string& sort = "relevance",
                                              const std::string& source = "auto");

  const ProviderMap& providers() const { return providers_; }
  const std::string& primary() const { return primary_; }
  const std::string& fallback() const { return fallback_; }
  // The threads that run the provider queries of mixed searches; for diagnostics and tests.
  const WorkerPool& query_pool() const { return query_pool_; }

 private:
  using CacheKey = std::tuple<std::string, int, std::string, std::string>;
  struct CacheEntry {
    double stored_at = 0.0;
    std::shared_ptr<const SearchOutcome> outcome;
  };

  std::shared_ptr<SearchProvider> provider(const std::string& key) const;
  std::shared_ptr<const SearchOutcome> single(const std::string& key, const std::string& keyword, int limit);
  std::shared_ptr<const SearchOutcome> automatic(const std::string& keyword, int limit, const std::string& sort);
  std::shared_ptr<const SearchOutcome> mixed(const std::string& keyword, int limit);

  std::shared_ptr<const SearchOutcome> cached(const CacheKey& key);
  void store(const CacheKey& key, std::shared_ptr<const SearchOutcome> outcome);

  ProviderMap providers_;
  std::string primary_;
  std::string fallback_;
  double cache_ttl_seconds_;
  size_t cache_size_;
  std::function<double()> clock_;

  std::mutex cache_mutex_;
  std::map<CacheKey, CacheEntry> cache_;
  std::deque<CacheKey> store_order_;

  // A pool of the coordinator's own rather than the one serving page calls, so a search never
  // waits for a thread of the pool it occupies. Declared last so it is destroyed first.
  WorkerPool query_pool_{"search queries", MAX_QUERY_THREADS};
};

}  // namespace mirandel::search
