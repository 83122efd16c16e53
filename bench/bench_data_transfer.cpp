// Export and import of all data through the API (13 MB workspace, 100 sidecars of about 1 MB
// of extracted text each), each set against the floor of durably writing the same bytes
// (write, fsync, rename, fsync of the folder) measured in the same run: for export the one
// backup file, for import every file the import writes. Counters: op_ms, floor_ms, ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "core/files.h"
#include "core/json.h"
#include "shell/desktop_api.h"
#include "shell/headless_window.h"
#include "shell/startup.h"

using namespace mirandel;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SIDECARS = 100;
constexpr int SECTIONS = 10;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// About 1 MB: ten sections of Chinese text, shaped as the parser writes them.
Json extraction_of(int index) {
  Json sections = Json::array();
  const std::string text = bench::repeat("进程调度决定哪个就绪进程获得处理器，时间片轮转兼顾响应与公平。\n", 1100);
  for (int s = 0; s < SECTIONS; ++s) {
    sections.push_back({{"location", "第 " + std::to_string(s + 1) + " 页"}, {"text", text + std::to_string(index)}});
  }
  return {{"status", "ok"},
          {"character_count", 330000},
          {"section_count", SECTIONS},
          {"truncated", false},
          {"sections", std::move(sections)}};
}

// The data folder: the workspace with one parsed file per course slot and its sidecar.
void fill(const fs::path& folder) {
  Json doc = bench::workspace_of(1, 50, 200, 200);
  for (int i = 0; i < SIDECARS; ++i) {
    const std::string id = new_id();
    Json file = {{"id", id},     {"name", "讲义" + std::to_string(i) + ".pdf"}, {"path", "/x/y"}, {"extension", "pdf"},
                 {"size", 1000}, {"ai_status", "文字已提取（尚未 AI 分类）"}};
    doc[0]["courses"][i % 50]["files"].push_back(std::move(file));
    write_file_atomic(folder / "extractions" / (id + ".json"), dump_pretty(extraction_of(i)));
  }
  write_file_atomic(folder / "workspace.json", dump_pretty(doc));
}

// What the floor writes: every file as it stands, durably, under another name.
double floor_ms(const std::vector<std::pair<fs::path, std::string>>& files, const fs::path& out) {
  auto start = Clock::now();
  for (const auto& [name, bytes] : files) {
    write_file_atomic(out / name.filename(), bytes, out / (name.filename().string() + ".tmp"));
  }
  return ms_since(start);
}

void run(benchmark::State& state, bool import) {
  bench::ScratchDataFolder scratch("mirandel-transfer");
  const fs::path folder = scratch.path() / "KorvaneDesktop";
  fill(folder);
  const fs::path backup = scratch.path() / "backup.json";
  auto api = shell::build_desktop_api(nullptr);
  api->attach_main_window(std::make_shared<shell::HeadlessWindow>(std::vector<std::string>{backup.string()}, false));
  if (!api->call("export_all_data", Json::array())["ok"].get<bool>()) state.SkipWithError("export failed");
  const fs::path out = scratch.path() / "floor";
  fs::create_directories(out);

  double op_total = 0, floor_total = 0;
  long long rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Json answer = api->call_for_page(import ? "import_all_data" : "export_all_data", Json::array());
    double op = ms_since(start);
    if (!answer.value("ok", false)) state.SkipWithError(answer.value("message", "failed").c_str());

    std::vector<std::pair<fs::path, std::string>> files;
    if (import) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.ends_with(".json") && name.find(".bak") == std::string::npos)
          files.emplace_back(entry.path(), *read_file(entry.path()));
      }
    } else {
      files.emplace_back(backup, *read_file(backup));
    }
    double floor = floor_ms(files, out);
    state.SetIterationTime(op / 1000.0);
    op_total += op;
    floor_total += floor;
    ++rounds;
  }
  state.counters["backup_MB"] = static_cast<double>(fs::file_size(backup)) / 1e6;
  state.counters["op_ms"] = op_total / static_cast<double>(rounds);
  state.counters["floor_ms"] = floor_total / static_cast<double>(rounds);
  state.counters["ratio"] = op_total / floor_total;
}

void BM_ExportAgainstFloor(benchmark::State& state) { run(state, false); }
void BM_ImportAgainstFloor(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_ExportAgainstFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportAgainstFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
