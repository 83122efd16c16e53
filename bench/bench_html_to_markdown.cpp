// A 5 MB web page turned into readable Markdown, beside gumbo's parse alone of the same bytes
// in the same run: `ratio` is the whole conversion's time over the bare parse's (goal: at most 2).
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <malloc.h>

#include <chrono>
#include <string>

#include "content/html_to_markdown.h"

namespace {

constexpr size_t PAGE_BYTES = 5 * 1024 * 1024;

// An article-shaped page: chrome, then sections of paragraphs, lists, tables and code.
const std::string& big_page() {
  static const std::string page = [] {
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=utf-8><title>Bench</title><script>var x = 1;</script></head>"
        "<body><nav><a href=/>home</a></nav><article>";
    for (int n = 0; html.size() < PAGE_BYTES; ++n) {
      const std::string i = std::to_string(n);
      html += "<h2>Section " + i + "</h2><p>Paragraph " + i +
              " has <a href='/x'>a link</a>, <em>emphasis</em>, <code>code()</code> and 中文文本 to read."
              "<img src=a.png></p><ul><li>first</li><li>second<ul><li>nested</li></ul></li></ul>"
              "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>"
              "<pre><code>int main() {\n  return " +
              i + ";\n}</code></pre><blockquote><p>Quoted " + i + "</p></blockquote>\n";
    }
    return html + "</article><footer>end</footer></body></html>";
  }();
  return page;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times the conversion and then the bare parse; the iteration time is the
// conversion's. Both start from a heap that has handed its free pages back, as a fresh
// program's has: otherwise the second reuses the pages the first has just touched and freed,
// and with one iteration per run (each takes about a second) the ratio measures the order.
void BM_HtmlToMarkdownAgainstParse(benchmark::State& state) {
  const std::string& html = big_page();
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  double ours = 0;
  double parse_only = 0;
  for (auto _ : state) {
    malloc_trim(0);
    auto start = std::chrono::steady_clock::now();
    auto page = mirandel::content::readable_page(html);
    benchmark::DoNotOptimize(page.text.data());
    const double convert_seconds = seconds_since(start);
    ours += convert_seconds;

    malloc_trim(0);
    start = std::chrono::steady_clock::now();
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&options, output);
    parse_only += seconds_since(start);
    state.SetIterationTime(convert_seconds);
  }
  state.counters["parse_only_ms"] = parse_only * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / parse_only;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_HtmlToMarkdownAgainstParse)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
