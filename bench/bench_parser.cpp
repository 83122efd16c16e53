// Document parser throughput: PDF pages against poppler's own `pdftotext` on the same file
// (the ratio is reported in one run), and DOCX/PPTX packages of a few megabytes of XML
// (bytes per second count the uncompressed package). A small DOCX parsed in process and in the
// limited child process side by side shows what isolation adds to each parse.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "../tests/content/document_fixtures.h"
#include "content/document_parser.h"
#include "content/isolated_parser.h"

namespace {

namespace fs = std::filesystem;
using namespace mirandel::fixtures;

constexpr int PDF_PAGES = 300;
constexpr int DOCX_PARAGRAPHS = 30'000;
constexpr int PPTX_SLIDES = 1'500;
constexpr int SMALL_DOCX_PARAGRAPHS = 40;

std::string sentence(int n) {
  return "Paragraph " + std::to_string(n) +
         " holds an ordinary sentence of study material, long enough to look like running text.";
}

// The generated documents, written once per run and removed at exit.
struct Corpus {
  fs::path dir = fs::temp_directory_path() / ("mirandel-bench-parser-" + std::to_string(::getpid()));
  fs::path pdf = dir / "pages.pdf";
  fs::path docx = dir / "report.docx";
  fs::path pptx = dir / "slides.pptx";
  fs::path small_docx = dir / "notes.docx";
  // Uncompressed sizes of the packages: what the XML readers go through.
  int64_t docx_bytes = 0;
  int64_t pptx_bytes = 0;

  Corpus() {
    fs::create_directories(dir);
    std::vector<std::string> pages;
    for (int p = 0; p < PDF_PAGES; ++p) {
      std::string page;
      for (int line = 0; line < 45; ++line) page += sentence(p * 45 + line) + "\n";
      pages.push_back(page);
    }
    write_bytes(pdf, make_pdf(pages));

    std::string body;
    for (int i = 0; i < DOCX_PARAGRAPHS; ++i) {
      body += i % 50 == 0 ? docx_paragraph("Chapter " + std::to_string(i / 50), "1") : docx_paragraph(sentence(i));
      if (i % 1000 == 999) body += docx_table({{"name", "value", "note"}, {"a", std::to_string(i), sentence(i)}});
    }
    ZipEntries docx_entries = docx_package(body);
    for (const auto& entry : docx_entries) docx_bytes += static_cast<int64_t>(entry.second.size());
    write_zip(docx, docx_entries);

    std::vector<std::string> slides;
    std::vector<int> order;
    for (int s = 0; s < PPTX_SLIDES; ++s) {
      slides.push_back(pptx_shape({"Slide " + std::to_string(s)}) +
                       pptx_shape({sentence(s), sentence(s + 1), sentence(s + 2), sentence(s + 3)}) +
                       pptx_group(pptx_shape({"grouped"})));
      order.push_back(s + 1);
    }
    ZipEntries pptx_entries = pptx_package(slides, order);
    for (const auto& entry : pptx_entries) pptx_bytes += static_cast<int64_t>(entry.second.size());
    write_zip(pptx, pptx_entries);

    std::string notes = docx_paragraph("Lecture notes", "1");
    for (int i = 0; i < SMALL_DOCX_PARAGRAPHS; ++i) notes += docx_paragraph(sentence(i));
    write_zip(small_docx, docx_package(notes));
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Corpus& corpus() {
  static const Corpus instance;
  return instance;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParsePdf(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(mirandel::content::parse_document(c.pdf.string()));
  state.SetItemsProcessed(state.iterations() * PDF_PAGES);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(c.pdf)));
}
BENCHMARK(BM_ParsePdf)->Unit(benchmark::kMillisecond);

// Each iteration times the parser and then `pdftotext` on the same file; the iteration time is
// the parser's, and `ratio` is the parser's time over pdftotext's (below 1: the parser is faster).
void BM_PdfAgainstPdftotext(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::string command = "pdftotext -q '" + c.pdf.string() + "' '" + (c.dir / "pages.txt").string() + "'";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(mirandel::content::parse_document(c.pdf.string()));
    double parse_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
    double tool_seconds = seconds_since(start);
    ours += parse_seconds;
    theirs += tool_seconds;
    state.SetIterationTime(parse_seconds);
  }
  state.counters["pdftotext_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / theirs;
  state.SetItemsProcessed(state.iterations() * PDF_PAGES);
}
BENCHMARK(BM_PdfAgainstPdftotext)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParseDocx(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(mirandel::content::parse_document(c.docx.string()));
  state.SetBytesProcessed(state.iterations() * c.docx_bytes);
  state.counters["paragraphs"] = DOCX_PARAGRAPHS;
}
BENCHMARK(BM_ParseDocx)->Unit(benchmark::kMillisecond);

void BM_ParsePptx(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(mirandel::content::parse_document(c.pptx.string()));
  state.SetItemsProcessed(state.iterations() * PPTX_SLIDES);
  state.SetBytesProcessed(state.iterations() * c.pptx_bytes);
}
BENCHMARK(BM_ParsePptx)->Unit(benchmark::kMillisecond);

// The same two-page DOCX in process and through the helper program: the difference is the
// cost of starting, limiting and reading the child.
void BM_SmallDocxInProcess(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(mirandel::content::parse_document(c.small_docx.string()));
}
BENCHMARK(BM_SmallDocxInProcess)->Unit(benchmark::kMillisecond);

void BM_SmallDocxIsolated(benchmark::State& state) {
  const Corpus& c = corpus();
  if (mirandel::content::find_parse_helper().empty()) {
    state.SkipWithError("mirandel-parse-child not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(mirandel::content::parse_document_isolated(c.small_docx.string()));
}
BENCHMARK(BM_SmallDocxIsolated)->Unit(benchmark::kMillisecond);

}  // namespace
