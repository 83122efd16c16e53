// The global search over 100 MB of extracted text (100 sidecars of about 1 MB in 50
// sections each), beside ripgrep (`rg -i -F -l`) over the same sidecar files, for queries of
// 2 to 6 Latin and Chinese characters: making the folded copies (every sidecar read, folded
// and written to the search index: a search with no index yet), the first search of a new
// service with the index on disk (what a new process does), the repeated search in one
// service, and one ripgrep run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/overview_service.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

using namespace mirandel;
namespace fs = std::filesystem;

namespace {

constexpr int FILES = 100;
constexpr size_t FILE_BYTES = 1000000;
constexpr size_t SECTION_BYTES = 20000;

const std::vector<std::string> QUERIES = {
    "ab",            // Latin, 2: in almost every section
    "Kernel",        // Latin, 6: common word, other letter case
    "qzxv",          // Latin, 4: nowhere
    "免疫",          // Chinese, 2: common
    "黏膜免疫",      // Chinese, 4: in a few files only
    "补体激活通路",  // Chinese, 6: nowhere
};

class Corpus {
 public:
  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "mirandel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    const char* words[] = {"kernel",   "Scheduler", "page", "cache",  "mutex", "abstract", "免疫",   "病原",
                           "吞噬细胞", "补体",      "淋巴", "抗体",   "应答",  "鱼类",     "黏液层", "屏障",
                           "Immune",   "response",  "cell", "tissue", "先天",  "记忆性"};
    std::mt19937 random(11);
    Json files = Json::array();
    for (int f = 0; f < FILES; ++f) {
      Json sections = Json::array();
      for (size_t bytes = 0; bytes < FILE_BYTES; bytes += SECTION_BYTES) {
        std::string body;
        while (body.size() < SECTION_BYTES) {
          body += words[random() % std::size(words)];
          body += random() % 30 == 0 ? "\n" : " ";
        }
        // A rare phrase in every tenth file.
        if (f % 10 == 3 && bytes == 10 * SECTION_BYTES) body += " 黏膜免疫 ";
        sections.push_back(Json{{"location", "第 " + std::to_string(sections.size() + 1) + " 页"}, {"text", body}});
      }
      std::string id = new_id();
      workspace::WorkspaceStore(root / "workspace.json")
          .write_extraction_file(id, Json{{"status", "已提取"}, {"sections", sections}});
      files.push_back(Json{{"id", id}, {"name", "讲义" + std::to_string(f) + ".pdf"}});
    }
    Json course = {{"id", new_id()}, {"name", "鱼类免疫学"}, {"files", files}};
    Json project = {{"id", new_id()}, {"name", "Bench"}, {"courses", Json::array({course})}};
    write_file(root / "workspace.json", dump_pretty(Json::array({project})));
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void write_file(const fs::path& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }

  std::unique_ptr<api::OverviewService> service() {
    auto store = std::make_shared<workspace::WorkspaceStore>(root / "workspace.json");
    return std::make_unique<api::OverviewService>(std::make_shared<api::WorkspaceEnvelope>(store),
                                                  std::make_shared<api::WindowSlot>(),
                                                  [](const std::string&) { return true; });
  }

  fs::path root;
};

Corpus& corpus() {
  static Corpus shared;
  return shared;
}

void count_results(benchmark::State& state, const Json& answer) {
  state.counters["results"] = static_cast<double>(answer["results"].size());
}

void BM_SearchAllMakingTheIndex(benchmark::State& state) {
  const std::string& query = QUERIES[state.range(0)];
  state.SetLabel(query);
  Json answer;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(corpus().root / "search-index");
    auto service = corpus().service();
    state.ResumeTiming();
    answer = service->search_all(query);
  }
  count_results(state, answer);
}

void BM_SearchAllFirst(benchmark::State& state) {
  const std::string& query = QUERIES[state.range(0)];
  state.SetLabel(query);
  corpus().service()->search_all(query);
  Json answer;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = corpus().service();
    state.ResumeTiming();
    answer = service->search_all(query);
  }
  count_results(state, answer);
}

void BM_SearchAllRepeated(benchmark::State& state) {
  const std::string& query = QUERIES[state.range(0)];
  state.SetLabel(query);
  auto service = corpus().service();
  service->search_all(query);
  Json answer;
  for (auto _ : state) answer = service->search_all(query);
  count_results(state, answer);
}

void BM_Ripgrep(benchmark::State& state) {
  const std::string& query = QUERIES[state.range(0)];
  state.SetLabel(query);
  const std::string command =
      "rg -i -F -l -- '" + query + "' '" + (corpus().root / "extractions").string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) == -1) state.SkipWithError("rg did not run");
  }
}

}  // namespace

// Every query walks all files when none or few match, so one query is enough to time the index.
BENCHMARK(BM_SearchAllMakingTheIndex)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchAllFirst)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllRepeated)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ripgrep)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
