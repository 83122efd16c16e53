#pragma once
// A small citation graph around one paper, best effort, from Semantic Scholar: the papers it
// cites, the papers citing it and similar papers, found through the paper's DOI. Nothing is
// stored; only the details request decides success, the other three degrade to empty lists.
#include <memory>
#include <string>

#include "core/http_client.h"
#include "core/json.h"
#include "core/settings.h"

namespace mirandel::search {

inline constexpr double RELATIONS_TIMEOUT_SECONDS = 12.0;
inline constexpr int DEFAULT_RELATION_LIMIT = 8;
inline constexpr int MAX_RELATION_LIMIT = 12;

// Answers {ok true, source, paper, citation_count, reference_count, nodes, edges, similar},
// or {ok false, code, message, nodes [], edges []} with code "NO_DOI", "NOT_FOUND" or
// "NETWORK_ERROR". `limit` is truncated toward zero and clamped to 1..MAX_RELATION_LIMIT;
// one that is no whole number throws std::invalid_argument, though only once the details
// have been found (a paper without DOI still answers "NO_DOI").
Json fetch_paper_relations(const Json& paper, const Json& limit = DEFAULT_RELATION_LIMIT,
                           const std::string& base_url = setting("semanticscholar_url"),
                           const std::shared_ptr<http::HttpClient>& client = http::default_http_client());

// The paper's DOI: its `doi`, else the percent-decoded path of a `detail_url` on one of the
// DOI resolver's hosts. Empty when there is none.
std::string relation_doi(const Json& paper);

}  // namespace mirandel::search
