// Serialising a workspace-sized document: nlohmann's own dump against our writer, in the
// pretty form every workspace change writes and the compact form every answer is sent in.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_documents.h"
#include "core/json.h"
#include "core/json_writer.h"

using namespace mirandel;

namespace {

// Times two JSON writers on one generated document, after checking that their outputs are
// identical. The document is built on first use and shared by all four runs. Each run's two
// integer arguments select the form and the writer, which serialise turns into a call.
const Json& workspace_document() {
  static const Json document = bench::workspace_of(1, 50, 200, 200);
  return document;
}

enum Form { PRETTY = 0, COMPACT = 1 };
enum Writer { NLOHMANN = 0, OURS = 1 };

std::string serialise(const Json& value, Form form, Writer writer) {
  // An indent of -1 selects nlohmann's compact form. Chinese text stays as UTF-8 instead of being
  // escaped, and invalid UTF-8 is replaced rather than throwing.
  if (writer == NLOHMANN) return value.dump(form == PRETTY ? 2 : -1, ' ', false, Json::error_handler_t::replace);
  return form == PRETTY ? dump_pretty(value) : dump_compact(value);
}

void BM_SerialiseWorkspace(benchmark::State& state) {
  const Json& document = workspace_document();
  const auto form = static_cast<Form>(state.range(0));
  const auto writer = static_cast<Writer>(state.range(1));
  const std::string expected = serialise(document, form, NLOHMANN);
  // A speed figure means nothing if the bytes differ, so a mismatch skips the run before timing.
  if (serialise(document, form, writer) != expected) {
    state.SkipWithError("output differs from nlohmann's");
    return;
  }
  for (auto _ : state) {
    std::string text = serialise(document, form, writer);
    benchmark::DoNotOptimize(text.data());
  }
  const auto bytes = static_cast<double>(expected.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(expected.size()));
  state.counters["document_MB"] = bytes / 1e6;
  state.counters["MB/s"] =
      benchmark::Counter(bytes / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The enum values double as the name flags: compact:0/ours:1 is the pretty form from our writer.
BENCHMARK(BM_SerialiseWorkspace)
    ->ArgNames({"compact", "ours"})
    ->Args({PRETTY, NLOHMANN})
    ->Args({PRETTY, OURS})
    ->Args({COMPACT, NLOHMANN})
    ->Args({COMPACT, OURS})
    ->Unit(benchmark::kMillisecond);

}  // namespace
