// One workspace change (read, change, write with rolling backups) on documents of about
// 100 KB, 1 MB and 10 MB.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/ids.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

namespace {

namespace fs = std::filesystem;
using mirandel::Json;

// A document of roughly `bytes` bytes: projects of courses of notes.
Json make_document(size_t bytes) {
  // Grows by whole courses of 40 notes until the running estimate reaches the target. For
  // 1,000,000 that takes 49 courses at 20,800 each, giving nine full projects and a tenth with
  // four.
  Json doc = Json::array();
  size_t size = 0;
  int project_index = 0;
  while (size < bytes) {
    Json project = {{"id", mirandel::new_id()},
                    {"name", "项目 " + std::to_string(project_index++)},
                    {"created_at", mirandel::now_iso()},
                    {"updated_at", mirandel::now_iso()},
                    {"courses", Json::array()}};
    for (int c = 0; c < 5 && size < bytes; ++c) {
      Json course = {{"id", mirandel::new_id()}, {"name", "课程 " + std::to_string(c)}, {"notes", Json::array()}};
      for (int n = 0; n < 40; ++n) {
        Json note = {{"id", mirandel::new_id()},
                     {"type", "manual"},
                     {"title", "笔记标题"},
                     {"body", std::string(300, 'x') + "学习内容"},
                     {"tags", Json::array({"复习", "重点"})}};
        // An estimate per note, used in place of serialising the document to measure it; course
        // and project fields are not counted, so the real size is reported separately.
        size += 520;
        course["notes"].push_back(std::move(note));
      }
      project["courses"].push_back(std::move(course));
    }
    doc.push_back(std::move(project));
  }
  return doc;
}

void BM_WorkspaceChange(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("mirandel-bench-" + mirandel::new_id());
  mirandel::workspace::WorkspaceStore store(dir / "workspace.json");
  // Seeding happens before the loop, so building and storing the first document is not timed.
  mirandel::workspace::WorkspaceStoreInternals::write(store, make_document(static_cast<size_t>(state.range(0))));
  std::string project_id = store.get_all()[0]["id"];
  int round = 0;
  for (auto _ : state) {
    // The counter gives every iteration a new name, so each rename really changes the document
    // while its size stays almost constant.
    store.rename_project(project_id, Json("重命名 " + std::to_string(round++)));
  }
  // Read before the folder is removed, and after the last rename.
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(dir / "workspace.json"));
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_WorkspaceChange)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
