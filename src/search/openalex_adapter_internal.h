#pragma once
// Internals of OpenAlex provider, reached on purpose by the search sources that share them and by tests.
#include "search/openalex_adapter.h"

namespace mirandel::search {

// The abstract text rebuilt from OpenAlex's inverted index (word -> positions); empty when
// the index holds nothing usable.
std::string _reconstruct_openalex_abstract(const Json& inverted_index);

}  // namespace mirandel::search
