#pragma once
// Recorded service answers (tests/search/answers), written after each service's public
// documentation of its response format.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace mirandel::testing {

inline std::string recorded_answer(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "answers" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing recorded answer: " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace mirandel::testing
