#pragma once
// Where the program keeps its data and finds its own resource files.
#include <filesystem>

namespace mirandel {

// The per-user data folder: "KorvaneDesktop" in LOCALAPPDATA, else in AppData/Local under
// the home folder. Not created here; each writer creates it when it first writes.
std::filesystem::path data_directory();

// The folder holding web/index.html: MIRANDEL_ROOT when set, else the executable's folder
// when it holds the page, else the source tree the program was built from.
std::filesystem::path program_root();

}  // namespace mirandel
