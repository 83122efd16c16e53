#pragma once
// Internals of paper relations, reached on purpose by the search sources that share them and by tests.
#include "search/paper_relations.h"

namespace mirandel::search {

// One GET of a Semantic Scholar address; an answer that is not a JSON object reads as an
// empty object. Connection, status, time-out and decoding failures throw.
Json _semantic_get(http::HttpClient& client, const std::string& address, double timeout_seconds);

// A paper record from a Semantic Scholar paper object, unfiltered; null when the value is
// not an object or has no title. An unsafe link gives way to the DOI resolver's link.
Json _semantic_paper_record(const Json& value);

}  // namespace mirandel::search
