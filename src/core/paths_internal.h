#pragma once
// The path rules of paths.h as pure functions of the running executable, for the tests.
#include <filesystem>
#include <vector>

namespace mirandel::internal {

// program_root() for `executable`, given the build tree and the source tree it was built in.
std::filesystem::path program_root_for(const std::filesystem::path& executable, const std::filesystem::path& build_root,
                                       const std::filesystem::path& source_root);

std::vector<std::filesystem::path> helper_program_directories_for(const std::filesystem::path& executable);

}  // namespace mirandel::internal
