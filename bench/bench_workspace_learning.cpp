// Learning-space changes on a large workspace, and local flashcard generation over large
// parsed files. Every workspace change reads and writes the whole document, so its size is
// what these measure.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench_documents.h"
#include "core/files.h"
#include "core/ids.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

using namespace mirandel;
using workspace::WorkspaceStore;
using workspace::WorkspaceStoreInternals;
namespace fs = std::filesystem;

namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "mirandel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One project of `courses` courses, each with `notes` notes and `cards` flashcards.
Json large_workspace(int courses, int notes, int cards) { return bench::workspace_of(1, courses, notes, cards); }

void BM_ChangeOnLargeWorkspace(benchmark::State& state) {
  ScratchFolder folder;
  WorkspaceStore store(folder.path() / "workspace.json");
  Json doc = large_workspace(50, 200, 200);
  std::string project_id = doc[0]["id"];
  std::string course_id = doc[0]["courses"][25]["id"];
  std::string card_id = doc[0]["courses"][25]["flashcards"][100]["id"];
  WorkspaceStoreInternals::write(store, doc);
  state.counters["document_bytes"] = static_cast<double>(fs::file_size(store.path()));
  long long round = 0;
  for (auto _ : state) {
    store.review_flashcard(project_id, course_id, card_id, round % 3 != 0, Json("token " + std::to_string(round)));
    ++round;
  }
}
BENCHMARK(BM_ChangeOnLargeWorkspace)->Unit(benchmark::kMillisecond);

// 20 parsed files of 200 000 characters each, in sections of 10 000.
void write_parsed_course(WorkspaceStore& store, std::string& project_id, std::string& course_id) {
  Json doc = large_workspace(1, 0, 0);
  project_id = doc[0]["id"];
  course_id = doc[0]["courses"][0]["id"];
  Json& files = doc[0]["courses"][0]["files"] = Json::array();
  // Thirty distinct paragraphs of about 100 characters, repeated: after one generation
  // nothing in the material is new.
  std::string paragraphs;
  for (int p = 0; p < 30; ++p) {
    paragraphs +=
        "第 " + std::to_string(p) + " 段：" + bench::repeat("课程文件中的一句说明文字，", 7) + "这里是结尾。\n\n";
  }
  for (int f = 0; f < 20; ++f) {
    std::string file_id = new_id();
    Json sections = Json::array();
    for (int s = 0; s < 20; ++s) {
      std::string body;
      while (body.size() < 30000) body += paragraphs;  // about 10 000 characters of 3 bytes
      sections.push_back({{"location", "第 " + std::to_string(s + 1) + " 页"}, {"text", body}});
    }
    store.write_extraction_file(file_id, {{"status", "ok"}, {"sections", sections}});
    files.push_back({{"id", file_id}, {"name", "file " + std::to_string(f) + ".pdf"}, {"ai_status", "文字已提取"}});
  }
  WorkspaceStoreInternals::write(store, doc);
}

void BM_GenerateFlashcardsFromFiles(benchmark::State& state) {
  ScratchFolder folder;
  WorkspaceStore store(folder.path() / "workspace.json");
  std::string project_id, course_id;
  write_parsed_course(store, project_id, course_id);
  const bool exhausted = state.range(0) == 1;
  // Exhausted: every paragraph already has its card, so the call walks all 20 files and adds
  // nothing. Fresh: the call stops after its 30 cards.
  if (exhausted) store.generate_flashcards(project_id, course_id, Json("files"), 50);
  fs::path pristine = folder.path() / "pristine.json";
  fs::copy_file(store.path(), pristine);
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(pristine, store.path(), fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    Json added = store.generate_flashcards(project_id, course_id, Json("files"));
    if (added.size() != (exhausted ? 0u : 30u)) state.SkipWithError("unexpected number of cards");
  }
}
BENCHMARK(BM_GenerateFlashcardsFromFiles)->ArgName("exhausted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
