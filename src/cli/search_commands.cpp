// `mirandel-cli search-debug`: runs paper searches through the same coordinator the program
// builds at start-up, against the configured hosts, and prints what came back. Several
// keywords run in one process, one after another, so the coordinator's cache carries over
// between them as it does in the program.
#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "api/search_errors.h"
#include "cli/cli_command.h"
#include "core/json.h"
#include "search/paper_record.h"
#include "search/search_coordinator.h"
#include "shell/headless_window.h"
#include "shell/startup.h"

namespace {

using mirandel::Json;
namespace search = mirandel::search;

constexpr const char* USAGE = "search-debug KEYWORD... [--source S] [--limit N] [--sort S]";

int run(const std::vector<std::string>& args) {
  std::vector<std::string> keywords;
  std::string source = "auto", sort = "relevance";
  int limit = search::DEFAULT_SEARCH_RESULTS;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool has_value = i + 1 < args.size();
    if (arg == "--source" && has_value) {
      source = args[++i];
    } else if (arg == "--sort" && has_value) {
      sort = args[++i];
    } else if (arg == "--limit" && has_value) {
      limit = search::normalize_search_limit(Json(args[++i]));
    } else if (arg.rfind("--", 0) == 0) {
      std::cerr << "usage: mirandel-cli " << USAGE << "\n";
      return 2;
    } else {
      keywords.push_back(arg);
    }
  }
  if (keywords.empty()) {
    std::cerr << "usage: mirandel-cli " << USAGE << "\n";
    return 2;
  }

  auto portal = mirandel::shell::build_portal_search();
  portal->attach_window(std::make_shared<mirandel::shell::HeadlessPortalWindow>());
  auto coordinator = mirandel::shell::build_search_coordinator(std::move(portal));
  std::set<std::shared_ptr<const search::SearchOutcome>> seen;  // kept alive so addresses stay unique
  bool all_ok = true;
  for (const std::string& keyword : keywords) {
    Json line;
    line["keyword"] = keyword;
    auto started = std::chrono::steady_clock::now();
    try {
      auto outcome = coordinator->search(keyword, limit, sort, source);
      line["ok"] = true;
      line["source"] = outcome->source;
      line["message"] = outcome->message;
      line["count"] = outcome->results.size();
      // A cached outcome is handed out as the very object stored earlier in this run.
      line["cache_hit"] = !seen.insert(outcome).second;
      line["results"] = outcome->results;
    } catch (const std::exception& error) {
      all_ok = false;
      line["ok"] = false;
      // The same kind and message the page would see, and the error's own text.
      mirandel::api::SearchErrorAnswer failed = mirandel::api::search_error_answer(error);
      line["kind"] = failed.kind;
      line["message"] = failed.message;
      if (failed.kind == "unexpected") line["detail"] = error.what();
    }
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    line["elapsed_ms"] = static_cast<long long>(elapsed.count());
    std::cout << mirandel::dump_compact(line) << std::endl;
  }
  return all_ok ? 0 : 1;
}

constexpr const char* HELP =
    "Runs one paper search per KEYWORD in one process, through the coordinator the program builds,\n"
    "against the configured hosts, and prints one JSON line for each (ok, source, message, count,\n"
    "cache_hit, results, elapsed_ms; kind and message when it failed).\n"
    "  --source S   auto (the default), hybrid, or one provider: crossref, openalex, arxiv,\n"
    "               pubmed, semanticscholar, korvane\n"
    "  --limit N    how many results to ask for\n"
    "  --sort S     relevance (the default) or published\n"
    "Exit codes: 0 every search answered, 1 some failed, 2 for a bad command line.\n";

mirandel::cli::RegisterCommand reg{
    {"search-debug", std::string(USAGE) + "  run paper searches in one process", run, HELP}};

}  // namespace
