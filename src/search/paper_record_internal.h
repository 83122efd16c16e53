#pragma once
// Internals of the paper record, reached on purpose by the search sources that share them and by tests.
#include "search/paper_record.h"

namespace mirandel::search {

// `clean_text` of a JSON text; any other value gives the empty text.
std::string _clean_text(const Json& value);

// For an array, the first element whose cleaned text is not empty; else `_clean_text`.
std::string _first_text(const Json& value);

}  // namespace mirandel::search
