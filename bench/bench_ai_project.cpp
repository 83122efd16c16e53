// Applying a project blueprint (10 courses, 30 papers, 15 cards per course) to workspaces of
// about 1.1 MB and 11 MB, set against the floor of a durable full rewrite of the same bytes
// (write, fsync, rename, fsync of the folder) measured in the same run. Reported as counters:
// apply_ms, floor_ms and their ratio, and beside them change_ms: the smallest change of the same
// document (a project renamed), which shows what the store's own write costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench_documents.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

using namespace mirandel;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
  int projects, courses, notes, cards;
};
// Arg 0: about 1.1 MB; 1: about 11 MB in 10 projects (the shapes of the floor benchmark).
const Shape SHAPES[] = {{1, 10, 85, 85}, {10, 10, 85, 85}};

constexpr int COURSES = 10;
constexpr int PAPERS = 30;
constexpr int CARDS = 15;

// This thread's processor time: on a busy machine the wall time also counts waiting for a core.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the wizard hands over at the end of a run of the given size.
struct WizardRun {
  Json blueprint = Json::object();
  Json brief = Json::object();
  Json papers = Json::array();
  Json queue = Json::array();
  Json statement = Json::object();
  Json materials = Json::object();
};

WizardRun wizard_run() {
  WizardRun run;
  run.brief = {{"project_name", "基准项目"},
               {"purpose", "理解图神经网络"},
               {"goals", {"读论文", "写综述"}},
               {"weekly_hours", 6}};
  Json courses = Json::array();
  Json materials = Json::array();
  for (int c = 0; c < COURSES; ++c) {
    std::string name = "课程 " + std::to_string(c);
    courses.push_back(
        {{"name", name}, {"objective", "掌握" + name}, {"priority", "中"}, {"topics", {"主题一", "主题二", "主题三"}}});
    Json cards = Json::array();
    for (int k = 0; k < CARDS; ++k) {
      cards.push_back({{"front", "问题 " + std::to_string(k) + "：" + bench::repeat("概念", 20)},
                       {"back", bench::repeat("答案内容，", 60)},
                       {"source_paper_id", "doi:10.1000/p" + std::to_string((c * 3 + k) % PAPERS)},
                       {"source_scope", "abstract_only"}});
    }
    materials.push_back({{"course_name", name},
                         {"note_title", name + " · 论文依据学习指引"},
                         {"note_body", bench::repeat("课程目标与学习方法。", 40)},
                         {"cards", std::move(cards)}});
  }
  for (int p = 0; p < PAPERS; ++p) {
    std::string doi = "10.1000/P" + std::to_string(p);
    run.papers.push_back({{"title", "Paper " + std::to_string(p) + " on graph learning"},
                          {"doi", doi},
                          {"authors", "A. Author, B. Author"},
                          {"journal", "Journal of Graphs"},
                          {"year", "2024"},
                          {"abstract", bench::repeat("An abstract sentence about graphs. ", 40)},
                          {"detail_url", "https://doi.org/" + doi},
                          {"source", "Crossref"},
                          {"course_name", "课程 " + std::to_string(p % COURSES)},
                          {"match_score", 90 - p},
                          {"match_reason", "核心词命中标题"},
                          {"access_status", p % 2 ? "open_access" : "needs_user_check"}});
    if (p % 2 == 0) {
      run.queue.push_back({{"paper_key", "doi:" + text::casefold(doi)},
                           {"title", "Paper " + std::to_string(p)},
                           {"doi", doi},
                           {"detail_url", "https://doi.org/" + doi},
                           {"reason", "暂未发现无需登录的开放版本，请打开来源页面确认访问权限"},
                           {"status", "waiting"}});
    }
  }
  Json tasks = Json::array();
  for (int t = 0; t < 20; ++t) {
    tasks.push_back({{"title", "任务 " + std::to_string(t)},
                     {"description", "阅读并记录"},
                     {"course_name", "课程 " + std::to_string(t % COURSES)}});
  }
  run.blueprint = {{"title", "基准项目"},
                   {"summary", "两个月的学习计划"},
                   {"research_questions", {"问题一", "问题二"}},
                   {"milestones", {{{"title", "初筛"}, {"due_date", "2025-03-01"}, {"deliverable", "清单"}}}},
                   {"courses", std::move(courses)},
                   {"tasks", std::move(tasks)}};
  run.statement = {{"statement", bench::repeat("学习路线。", 100)}, {"warning", "仅基于论文摘要"}};
  run.materials = {{"courses", std::move(materials)}, {"source_scope", "abstract_only"}};
  return run;
}

std::string doi_identity(const Json& paper) { return "doi:" + text::casefold(paper.value("doi", std::string())); }

void BM_ApplyBlueprintAgainstFloor(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "mirandel-blueprint-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = pattern;
  const Shape shape = SHAPES[state.range(0)];
  const fs::path file = dir / "workspace.json";
  write_file_atomic(file, dump_pretty(bench::workspace_of(shape.projects, shape.courses, shape.notes, shape.cards)),
                    dir / "workspace.tmp");
  workspace::WorkspaceStore store(file);
  // The program has read the workspace by the time the wizard finishes.
  store.get_all();
  const WizardRun run = wizard_run();
  const fs::path floor_file = dir / "floor.json";
  const std::string first_project = store.get_all()[0]["id"];

  double apply_total = 0;
  double apply_cpu_total = 0;
  double change_cpu_total = 0;
  double change_total = 0;
  double floor_total = 0;
  double document_bytes = 0;
  long long rounds = 0;
  for (auto _ : state) {
    double cpu = cpu_ms();
    auto start = Clock::now();
    Json summary = store.apply_ai_project_blueprint(run.blueprint, run.brief, run.papers, run.queue, run.statement,
                                                    run.materials, doi_identity);
    double apply = ms_since(start);
    apply_cpu_total += cpu_ms() - cpu;
    benchmark::DoNotOptimize(summary);

    const std::string bytes = read_file(file).value_or("");
    document_bytes = static_cast<double>(bytes.size());
    start = Clock::now();
    write_file_atomic(floor_file, bytes, dir / "floor.tmp");
    double floor = ms_since(start);
    // Back to the starting document, so every round applies to the same size.
    store.delete_project(summary["project_id"].get<std::string>());
    cpu = cpu_ms();
    start = Clock::now();
    store.rename_project(first_project, Json("基准项目 " + std::to_string(rounds)));
    change_total += ms_since(start);
    change_cpu_total += cpu_ms() - cpu;

    state.SetIterationTime(apply / 1000.0);
    apply_total += apply;
    floor_total += floor;
    ++rounds;
  }
  state.counters["document_MB"] = document_bytes / 1e6;
  state.counters["apply_ms"] = apply_total / static_cast<double>(rounds);
  state.counters["floor_ms"] = floor_total / static_cast<double>(rounds);
  state.counters["change_ms"] = change_total / static_cast<double>(rounds);
  state.counters["apply_cpu_ms"] = apply_cpu_total / static_cast<double>(rounds);
  state.counters["change_cpu_ms"] = change_cpu_total / static_cast<double>(rounds);
  state.counters["ratio"] = apply_total / floor_total;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_ApplyBlueprintAgainstFloor)->Arg(0)->Arg(1)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
