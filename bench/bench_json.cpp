// Serialising a workspace-sized document: nlohmann's own dump against our writer, in the
// pretty form every workspace change writes and the compact form every answer is sent in.
#include <benchmark/benchmark.h>

#include <string>

#include "core/ids.h"
#include "core/json.h"
#include "core/json_writer.h"

using namespace mirandel;

namespace {

std::string repeated(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

Json with_times(Json record) {
  record["created_at"] = "2025-03-01T06:05:09+00:00";
  record["updated_at"] = "2025-03-01T06:05:09+00:00";
  return record;
}

// One project of 50 courses, each with 200 notes and 200 flashcards of Chinese text: about
// 13 MB pretty-printed, the shape of a large workspace.
const Json& workspace_document() {
  static const Json document = [] {
    Json project = with_times({{"id", new_id()}, {"name", "Benchmark"}});
    project["courses"] = Json::array();
    for (int c = 0; c < 50; ++c) {
      Json course = with_times({{"id", new_id()}, {"name", "课程 " + std::to_string(c)}});
      course["notes"] = Json::array();
      for (int n = 0; n < 200; ++n) {
        course["notes"].push_back(with_times({{"id", new_id()},
                                              {"type", "manual"},
                                              {"title", "笔记 " + std::to_string(n)},
                                              {"body", repeated("这是一段学习笔记的正文，记录课堂上的要点。\n", 6)},
                                              {"source", nullptr},
                                              {"tags", Json::array({"重点", "复习"})}}));
      }
      course["flashcards"] = Json::array();
      for (int k = 0; k < 200; ++k) {
        course["flashcards"].push_back(with_times({{"id", new_id()},
                                                   {"front", "问题 " + std::to_string(k) + "：这个概念是什么？"},
                                                   {"back", repeated("答案的内容。", 8)},
                                                   {"status", "learning"},
                                                   {"box", 1},
                                                   {"due_date", "2025-03-01"},
                                                   {"review_history", Json::array()}}));
      }
      project["courses"].push_back(std::move(course));
    }
    return Json::array({std::move(project)});
  }();
  return document;
}

enum Form { PRETTY = 0, COMPACT = 1 };
enum Writer { NLOHMANN = 0, OURS = 1 };

std::string serialise(const Json& value, Form form, Writer writer) {
  if (writer == NLOHMANN) return value.dump(form == PRETTY ? 2 : -1, ' ', false, Json::error_handler_t::replace);
  return form == PRETTY ? dump_pretty(value) : dump_compact(value);
}

void BM_SerialiseWorkspace(benchmark::State& state) {
  const Json& document = workspace_document();
  const auto form = static_cast<Form>(state.range(0));
  const auto writer = static_cast<Writer>(state.range(1));
  const std::string expected = serialise(document, form, NLOHMANN);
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
BENCHMARK(BM_SerialiseWorkspace)
    ->ArgNames({"compact", "ours"})
    ->Args({PRETTY, NLOHMANN})
    ->Args({PRETTY, OURS})
    ->Args({COMPACT, NLOHMANN})
    ->Args({COMPACT, OURS})
    ->Unit(benchmark::kMillisecond);

}  // namespace
