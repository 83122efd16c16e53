// Paper search costs that are ours rather than the network's: scoring and filtering 10 000
// records, and what the coordinator adds to each search beyond its providers' own time.
// Compare BM_CoordinatorSearch with BM_ProviderCallsAlone (the same provider calls made
// directly) to read the coordinator's overhead.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "search/match_scoring.h"
#include "search/paper_record.h"
#include "search/search_coordinator.h"

namespace {

using mirandel::Json;
namespace search = mirandel::search;

constexpr int RECORD_COUNT = 10000;

const char* const WORDS[] = {"graph",    "neural",   "network",  "learning",  "protein",     "folding",   "quantum",
                             "optics",   "深度学习", "图像识别", "retrieval", "transformer", "attention", "survey",
                             "clinical", "trial",    "genome",   "editing",   "climate",     "model"};
constexpr size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

std::string words(size_t seed, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += WORDS[(seed * 7 + i * 13) % WORD_COUNT];
    if (i % 9 == 4) out += ',';
  }
  return out;
}

// Records shaped like provider output; every tenth one has a placeholder the filter drops.
const Json& records() {
  static const Json list = [] {
    Json out = Json::array();
    for (size_t i = 0; i < RECORD_COUNT; ++i) {
      out.push_back({{"title", "<i>" + words(i, 8) + "</i> study"},
                     {"doi", "10.1000/" + std::to_string(i)},
                     {"authors", i % 10 == 3 ? "作者信息暂缺" : "A. Author, B. Author"},
                     {"journal", "Journal"},
                     {"year", "2020"},
                     {"abstract", i % 10 == 7 ? "<p> </p>" : "<jats:p>" + words(i + 3, 120) + " p &lt; 0.05</jats:p>"},
                     {"detail_url", "https://doi.org/10.1000/" + std::to_string(i)},
                     {"source", "Crossref"}});
    }
    return out;
  }();
  return list;
}

void BM_ScorePaperMatch10000(benchmark::State& state) {
  const Json& list = records();
  const Json core = Json::array({"graph", "neural network"});
  const Json expanded = Json::array({"transformer", "深度学习", "attention"});
  for (auto _ : state) {
    int total = 0;
    for (const Json& record : list)
      total += search::score_paper_match("graph neural network", record, core, expanded)["match_score"].get<int>();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * RECORD_COUNT);
}
BENCHMARK(BM_ScorePaperMatch10000)->Unit(benchmark::kMillisecond);

void BM_FilterUsableResults10000(benchmark::State& state) {
  const Json& list = records();
  for (auto _ : state) {
    Json usable = search::filter_usable_results(list, RECORD_COUNT);
    benchmark::DoNotOptimize(usable);
  }
  state.SetItemsProcessed(state.iterations() * RECORD_COUNT);
}
BENCHMARK(BM_FilterUsableResults10000)->Unit(benchmark::kMillisecond);

// Answers at once with a fixed slice of the records.
class InstantProvider : public search::SearchProvider {
 public:
  InstantProvider(size_t first, size_t count) : answer_(Json::array()) {
    for (size_t i = first; i < first + count; ++i) answer_.push_back(records()[i]);
  }
  Json search(const std::string&, int, const std::string&) override { return answer_; }

 private:
  Json answer_;
};

search::ProviderMap instant_providers(size_t per_provider) {
  search::ProviderMap map;
  const char* keys[] = {"crossref", "openalex", "arxiv", "pubmed", "semanticscholar", "korvane"};
  size_t first = 0;
  for (const char* key : keys) {
    map.emplace_back(key, std::make_shared<InstantProvider>(first, per_provider));
    first += per_provider + 1;
  }
  return map;
}

// Every search a cache miss (a new keyword each time), so the mode runs in full; the cache
// stays at its bound and evicts on every store.
void BM_CoordinatorSearch(benchmark::State& state, const char* source, size_t per_provider) {
  search::SearchCoordinator coordinator(instant_providers(per_provider));
  long n = 0;
  for (auto _ : state) {
    auto outcome = coordinator.search("graph neural network " + std::to_string(n++), 20, "relevance", source);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK_CAPTURE(BM_CoordinatorSearch, automatic, "auto", 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CoordinatorSearch, hybrid, "hybrid", 5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CoordinatorSearch, single, "arxiv", 20)->Unit(benchmark::kMicrosecond);

// The provider calls alone, as each mode makes them, with the providers' own final filter.
void BM_ProviderCallsAlone(benchmark::State& state, size_t calls, size_t per_provider) {
  search::ProviderMap map = instant_providers(per_provider);
  for (auto _ : state) {
    for (size_t i = 0; i < calls; ++i) {
      Json answer = search::filter_usable_results(map[i].second->search("graph neural network", 20, "relevance"), 20);
      benchmark::DoNotOptimize(answer);
    }
  }
}
BENCHMARK_CAPTURE(BM_ProviderCallsAlone, automatic, 1, 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProviderCallsAlone, hybrid, 6, 5)->Unit(benchmark::kMicrosecond);

void BM_CoordinatorCacheHit(benchmark::State& state) {
  search::SearchCoordinator coordinator(instant_providers(20));
  coordinator.search("graph neural network", 20, "relevance", "auto");
  for (auto _ : state) {
    auto outcome = coordinator.search("  Graph  Neural Network ", 20, "relevance", "auto");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_CoordinatorCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace
