// One workspace change as the page sees it (the API call and its answer serialised for the
// page), set against the floor of a durable full rewrite of the same bytes (write, fsync,
// rename, fsync of the folder) measured in the same run. Reported as counters: change_ms,
// floor_ms and their ratio. Documents of about 1.1 MB, 11 MB and 13 MB (50 courses).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_documents.h"
#include "core/files.h"
#include "core/json.h"
#include "shell/desktop_api.h"
#include "shell/startup.h"
#include "workspace/workspace_store.h"

using namespace mirandel;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
  int projects, courses, notes, cards;
};
// Arg 0: about 1.1 MB; 1: about 11 MB in 10 projects; 2: about 13 MB, one project of 50 courses.
const Shape SHAPES[] = {{1, 10, 85, 85}, {10, 10, 85, 85}, {1, 50, 200, 200}};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// kind 0: rename a course (the document keeps its size); kind 1: review a flashcard.
void run(benchmark::State& state, int kind) {
  bench::ScratchDataFolder scratch("mirandel-floor");
  const Shape shape = SHAPES[state.range(0)];
  Json doc = bench::workspace_of(shape.projects, shape.courses, shape.notes, shape.cards);
  const std::string project_id = doc[0]["id"];
  const std::string course_id = doc[0]["courses"][shape.courses / 2]["id"];
  const std::string card_id = doc[0]["courses"][shape.courses / 2]["flashcards"][shape.cards / 2]["id"];
  const fs::path file = scratch.path() / "KorvaneDesktop" / "workspace.json";
  fs::create_directories(file.parent_path());
  const std::string bytes = dump_pretty(doc);
  write_file_atomic(file, bytes, file.string() + ".tmp");
  auto api = shell::build_desktop_api(nullptr);
  const fs::path floor_file = scratch.path() / "floor.json";
  // The program has read the workspace by the time a person changes anything.
  api->call_for_page("initialize", Json::array());

  double change_total = 0;
  double floor_total = 0;
  long long round = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Json answer =
        kind == 0 ? api->call_for_page("rename_course",
                                       Json::array({project_id, course_id, "基准课程 " + std::to_string(round)}))
                  : api->call_for_page("review_flashcard", Json::array({project_id, course_id, card_id, round % 3 != 0,
                                                                        "token " + std::to_string(round)}));
    std::string text = dump_compact(answer);
    double change = ms_since(start);
    if (!answer.value("ok", false)) state.SkipWithError(answer.value("message", "failed").c_str());
    benchmark::DoNotOptimize(text);

    start = Clock::now();
    write_file_atomic(floor_file, bytes, floor_file.string() + ".tmp");
    double floor = ms_since(start);

    state.SetIterationTime(change / 1000.0);
    change_total += change;
    floor_total += floor;
    ++round;
  }
  state.counters["document_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["change_ms"] = change_total / static_cast<double>(round);
  state.counters["floor_ms"] = floor_total / static_cast<double>(round);
  state.counters["ratio"] = change_total / floor_total;
}

void BM_ChangeAgainstFloor(benchmark::State& state) { run(state, 0); }
void BM_ReviewAgainstFloor(benchmark::State& state) { run(state, 1); }

}  // namespace

BENCHMARK(BM_ChangeAgainstFloor)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewAgainstFloor)->Arg(2)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
