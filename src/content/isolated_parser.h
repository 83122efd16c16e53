#pragma once
// Parsing in a child process under memory and CPU limits, so that a file which crashes a
// reader (poppler included), eats memory or spins ends that child instead of the program.
//
// The child is the helper program `mirandel-parse-child` (src/content_child/). It is looked
// for beside the running executable first (/proc/self/exe: the desktop program or the CLI in
// the build tree), then in <prefix>/libexec/mirandel for a program installed in <prefix>/bin,
// then at the path the build tree gave it (MIRANDEL_PARSE_CHILD_BUILD_PATH, for test and
// benchmark programs that live in sub-folders of the build).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/document_parser.h"
#include "core/json.h"

namespace mirandel::content {

struct ChildLimits {
  // Address space (RLIMIT_AS): several times what the parser's own limits let a file take.
  size_t memory_bytes = size_t{2} << 30;
  // Processor time (RLIMIT_CPU); a long course PDF takes a few seconds.
  unsigned cpu_seconds = 60;
  // Wall-clock time before the child is killed, for a child stuck waiting on a slow disk.
  double wall_seconds = 120;
};

struct IsolationOptions {
  // The helper program; empty: find_parse_helper().
  std::filesystem::path helper = {};
  ChildLimits limits = {};
};

// The same record as parse_document(path_value), made by the helper program under
// `options.limits`. Throws what parse_document throws (DocumentParseError, or IoError while
// reading a text-based file); a child that crashes, is killed, hits a limit or answers
// nonsense gives DocumentParseError(damaged_message(path_value)). When no helper program can
// be found or started, the file is parsed in this process and a warning logged, since a
// broken install should not stop every parse. Safe to call from any thread.
Json parse_document_isolated(const std::string& path_value, const IsolationOptions& options = {});

// The page texts of a PDF held in memory, as read_pdf_page_texts (pdf_reader.h) gives them,
// read by the helper program under `options.limits` from a private temporary copy. Such bytes
// come from the internet, so unlike parse_document_isolated this never reads them in this
// process: without a helper program, or when the child fails in any way or the file cannot be
// opened, it throws DocumentParseError. Safe to call from any thread.
std::vector<std::string> pdf_page_texts_isolated(std::string_view bytes, size_t max_pages, size_t budget,
                                                 const IsolationOptions& options = {});

// The helper program as described above, or an empty path when there is none.
std::filesystem::path find_parse_helper();

// The helper program's whole work: `argv` is {program, MEMORY_BYTES, CPU_SECONDS, PATH}, or
// that followed by {"--pdf-pages", MAX_PAGES, BUDGET}. Sets the limits on its own process,
// reads PATH in process and writes one JSON line on standard output: {"record": ...} (or
// {"pages": [...]} for the PDF page texts) or {"error": {"kind": "parse", "message"} |
// {"kind": "io", "operation", "errno"}}. Returns the exit code: 0 when it answered, 2 for bad
// arguments, 3 when the parse failed in another way (such as running out of memory).
int run_parse_child(int argc, char** argv);

}  // namespace mirandel::content
