// Building the context of one course chat question over a course of 20 parsed files of
// 1 000 000 characters each: the first question (every stored text read and chunked) and the
// next ones (chunked texts kept while their files are unchanged).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "ai/course_material.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

using namespace mirandel;
namespace fs = std::filesystem;

namespace {

// Generates a course of long mixed Chinese and English texts in a temporary folder and times how a
// chat context is built from it. The course is made once, on first use, and both benchmarks share
// it, so generating it is never timed. They differ in the life of the CourseMaterial: one makes a
// new object in each iteration, the other asks a single object again after an untimed first call.
constexpr int FILES = 20;
constexpr size_t FILE_CHARS = 1000000;
constexpr size_t SECTION_CHARS = 50000;

class CourseOnDisk {
 public:
  CourseOnDisk() {
    std::string pattern = (fs::temp_directory_path() / "mirandel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    store = std::make_shared<workspace::WorkspaceStore>(root_ / "workspace.json", root_ / "extractions");
    const char* words[] = {"进程",     "线程",     "调度算法", "时间片", "内存",      "分页",
                           "虚拟内存", "文件系统", "死锁",     "信号量", "scheduler", "kernel",
                           "page",     "cache",    "mutex",    "同步",   "中断",      "设备"};
    // The fixed seed gives the same words and breaks in every run, so timings compare like with
    // like; only the ids change.
    std::mt19937 random(7);
    course = Json{{"id", "course"}, {"name", "操作系统"}, {"files", Json::array()}};
    for (int f = 0; f < FILES; ++f) {
      Json sections = Json::array();
      // Steps of 50 000 up to 1 000 000 give 20 sections per file.
      for (size_t at = 0; at < FILE_CHARS; at += SECTION_CHARS) {
        std::string body;
        size_t chars = 0;
        while (chars < SECTION_CHARS) {
          std::string word = words[random() % std::size(words)];
          // Counts characters, not bytes, since a Chinese character takes several bytes in UTF-8.
          // The 1 stands for the separator, so a section can end slightly over SECTION_CHARS.
          chars += text::length(word) + 1;
          body += word;
          body += random() % 40 == 0 ? "\n\n" : "，";
        }
        sections.push_back(Json{{"location", "第 " + std::to_string(at / SECTION_CHARS + 1) + " 节"}, {"text", body}});
      }
      std::string id = new_id();
      // The sidecar and the course entry must carry the same id, which is what ties the file to
      // its stored text.
      store->write_extraction_file(id, Json{{"sections", sections}});
      course["files"].push_back(Json{{"id", id}, {"name", "讲义" + std::to_string(f) + ".pdf"}});
    }
  }
  ~CourseOnDisk() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::shared_ptr<workspace::WorkspaceStore> store;
  Json course;

 private:
  fs::path root_;
};

CourseOnDisk& course_on_disk() {
  static CourseOnDisk course;
  return course;
}

// Shares 时间片 and scheduler with the generated vocabulary, so the question has matches in the
// texts.
const char* const QUESTION = "时间片轮转 和 scheduler 的关系";

void BM_CourseContextFirstQuestion(benchmark::State& state) {
  CourseOnDisk& disk = course_on_disk();
  for (auto _ : state) {
    ai::CourseMaterial material(disk.store, nullptr);
    benchmark::DoNotOptimize(
        material.build_course_chat_context(Json::object(), disk.course, QUESTION, nullptr, "course", nullptr));
  }
}
BENCHMARK(BM_CourseContextFirstQuestion)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CourseContextNextQuestion(benchmark::State& state) {
  CourseOnDisk& disk = course_on_disk();
  ai::CourseMaterial material(disk.store, nullptr);
  // Warms this object before timing starts; without it the first iteration would include the
  // initial reading and chunking.
  material.build_course_chat_context(Json::object(), disk.course, QUESTION, nullptr, "course", nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        material.build_course_chat_context(Json::object(), disk.course, QUESTION, nullptr, "course", nullptr));
  }
}
BENCHMARK(BM_CourseContextNextQuestion)->Unit(benchmark::kMillisecond);

}  // namespace
