#pragma once
// The HTML5 named character reference table, written into html_entity_table.cpp by
// generate_html_entity_table.py beside it.
#include <array>
#include <string_view>

namespace mirandel::search {

struct NamedReference {
  std::string_view name;   // without the leading "&"; the closing ";" is part of the name when written
  std::string_view value;  // UTF-8, one or two code points
};

extern const std::array<NamedReference, 2231> NAMED_REFERENCES;

}  // namespace mirandel::search
