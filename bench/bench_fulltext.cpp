// The text of a downloaded open-access PDF as full-text retrieval reads it (its first 80 pages
// in the parse child, from the bytes in memory) against poppler's own `pdftotext -l 80` on the
// same file, in one run. The pages hold little enough text that all 80 are read within the
// 50 000-character budget, so both sides do the same work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "../tests/content/document_fixtures.h"
#include "content/isolated_parser.h"

namespace {

namespace fs = std::filesystem;

constexpr int PAGES = 80;
constexpr size_t MAX_PAGES = 80;
constexpr size_t TEXT_BUDGET = 50000;

struct OpenPdf {
  fs::path dir = fs::temp_directory_path() / ("mirandel-bench-fulltext-" + std::to_string(::getpid()));
  fs::path file = dir / "open.pdf";
  std::string bytes;

  OpenPdf() {
    fs::create_directories(dir);
    std::vector<std::string> pages;
    for (int p = 0; p < PAGES; ++p) {
      std::string page;
      for (int line = 0; line < 6; ++line) {
        page += "Page " + std::to_string(p + 1) + " line " + std::to_string(line) +
                ": results of the open access copy, in ordinary running text.\n";
      }
      pages.push_back(page);
    }
    bytes = mirandel::fixtures::make_pdf(pages);
    mirandel::fixtures::write_bytes(file, bytes);
  }
  ~OpenPdf() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const OpenPdf& open_pdf() {
  static const OpenPdf instance;
  return instance;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The iteration time is ours; `ratio` is ours over pdftotext's (below 1: ours is faster).
void BM_OpenPdfTextAgainstPdftotext(benchmark::State& state) {
  const OpenPdf& pdf = open_pdf();
  if (mirandel::content::find_parse_helper().empty()) {
    state.SkipWithError("mirandel-parse-child not found");
    return;
  }
  const std::string command =
      "pdftotext -q -l 80 '" + pdf.file.string() + "' '" + (pdf.dir / "open.txt").string() + "'";
  double ours = 0, theirs = 0;
  size_t kept_pages = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> pages = mirandel::content::pdf_page_texts_isolated(pdf.bytes, MAX_PAGES, TEXT_BUDGET);
    double read_seconds = seconds_since(start);
    kept_pages = pages.size();
    start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
    ours += read_seconds;
    theirs += seconds_since(start);
    state.SetIterationTime(read_seconds);
  }
  state.counters["pages"] = static_cast<double>(kept_pages);
  state.counters["pdftotext_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_OpenPdfTextAgainstPdftotext)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
